// expect: an input is read only
// A deliverable's model made to write one of its inputs.
#include "prelude.h"

struct N : vexb::models::PairSplit {
  static void Evaluate(Block& v, void*) { v.Set<"total1">(0.0); }
};
template struct vexb::EntryPoint<N, 1>;
