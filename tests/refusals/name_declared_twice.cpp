// expect: two variables have the same name
// Two variables of one name.
#include "prelude.h"

struct N {
  static constexpr vexb::Variables kVariables{vexb::Signal("a"), vexb::Input("a")};
  static void Evaluate(vexb::BlockInstance<kVariables>&, void*) {}
};
template struct vexb::EntryPoint<N, 1>;
