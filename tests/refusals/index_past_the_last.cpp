// expect: the block has no such variable
// Reads an index past the last variable.
#include "prelude.h"

struct M : EveryRole {
  static void Evaluate(Block& v, void*) { v.Get<7>(); }
};
template struct vexb::EntryPoint<M, 2>;
