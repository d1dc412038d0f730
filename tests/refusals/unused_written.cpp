// expect: the variable is declared unused
// Writes a variable declared unused.
#include "prelude.h"

struct M : EveryRole {
  static void Evaluate(Block& v, void*) { v.Set<"spare">(0.0); }
};
template struct vexb::EntryPoint<M, 2>;
