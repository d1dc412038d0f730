// A signature given in braces, which only a compiler reads as such.
namespace local {
struct Braced {
  static constexpr vexb::FixedString kSignature{"{SSDD}"};
};
}  // namespace local
