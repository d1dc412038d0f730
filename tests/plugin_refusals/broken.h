// A header that does not compile.
namespace local {
struct Broken {
  int x = ;
};
}  // namespace local
