// expect: the variable is declared unused
// A deliverable's model made to read a variable it declares unused.
#include "prelude.h"

struct N : vexb::models::Scaled {
  static void Evaluate(Block& v, void*) { v.Set<"product">(v.Get<"spare1">()); }
};
template struct vexb::EntryPoint<N, 1>;
