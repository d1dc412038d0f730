// expect: a variable's name is letters, digits and '_'
// A variable whose name starts with a digit.
#include "prelude.h"

struct N {
  static constexpr vexb::Variables kVariables{vexb::Signal("a"), vexb::Input("2b")};
  static void Evaluate(vexb::BlockInstance<kVariables>&, void*) {}
};
template struct vexb::EntryPoint<N, 1>;
