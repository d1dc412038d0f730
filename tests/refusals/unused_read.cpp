// expect: the variable is declared unused
// Reads a variable declared unused.
#include "prelude.h"

struct M : EveryRole {
  static void Evaluate(Block& v, void*) { v.Get<"spare">(); }
};
template struct vexb::EntryPoint<M, 2>;
