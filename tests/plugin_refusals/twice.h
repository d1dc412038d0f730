// Two variables of one name: the compiler refuses the declaration.
namespace local {
struct Twice {
  static constexpr vexb::Variables kVariables{vexb::Signal("a"), vexb::Signal("b"), vexb::Input("x"),
                                              vexb::Output("x")};
  using Block = vexb::BlockInstance<kVariables>;
};
}  // namespace local
