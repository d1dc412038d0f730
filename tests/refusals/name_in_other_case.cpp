// expect: the block has no variable of that name
// Reads a declared name in the other case: names are exact.
#include "prelude.h"

struct M : EveryRole {
  static void Evaluate(Block& v, void*) { v.Get<"X">(); }
};
template struct vexb::EntryPoint<M, 2>;
