// A signature stated beside a list of variables whose signature differs:
// refused.
namespace local {
struct Differs {
  static constexpr vexb::Variables kVariables{vexb::Signal("a"), vexb::Signal("b"), vexb::Input("x"),
                                              vexb::Output("y")};
  static constexpr vexb::FixedString kSignature = "{SSD}";
};
}  // namespace local
