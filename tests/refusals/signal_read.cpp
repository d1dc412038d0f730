// expect: a model neither reads nor writes a signal
// Reads a signal, named.
#include "prelude.h"

struct M : EveryRole {
  static void Evaluate(Block& v, void*) { v.Get<"s0">(); }
};
template struct vexb::EntryPoint<M, 2>;
