// expect: an input is read only: the model may not write it
// Writes an input, named.
#include "prelude.h"

struct M : EveryRole {
  static void Evaluate(Block& v, void*) { v.Set<"x">(1.0); }
};
template struct vexb::EntryPoint<M, 2>;
