// expect: compiles
// A deliverable's model, taken as it is.
#include "prelude.h"

struct N : vexb::models::PairSplit {};
template struct vexb::EntryPoint<N, 1>;
