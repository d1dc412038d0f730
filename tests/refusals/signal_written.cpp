// expect: a model neither reads nor writes a signal
// Writes a signal, by its index.
#include "prelude.h"

struct M : EveryRole {
  static void Evaluate(Block& v, void*) { v.Set<1>(0.0); }
};
template struct vexb::EntryPoint<M, 2>;
