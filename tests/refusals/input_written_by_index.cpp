// expect: an input is read only: the model may not write it
// Writes an input, by its index.
#include "prelude.h"

struct M : EveryRole {
  static void Evaluate(Block& v, void*) { v.Set<2>(1.0); }
};
template struct vexb::EntryPoint<M, 2>;
