// A signature with a letter that is no S or D: refused.
namespace local {
struct Bad {
  static constexpr vexb::FixedString kSignature = "{SSX}";
};
}  // namespace local
