// expect: the block has no variable of that name
// Reads a name the model does not declare.
#include "prelude.h"

struct M : EveryRole {
  static void Evaluate(Block& v, void*) { v.Get<"z">(); }
};
template struct vexb::EntryPoint<M, 2>;
