// A model of the calling project named as a model of the SDK is: the
// project's own header is the one found.
namespace local {
struct Balance {
  static constexpr vexb::FixedString kSignature = "{SSD}";
};
}  // namespace local
