// expect: the model states no variables
// A model with an Evaluate but no kVariables.
#include "prelude.h"

struct N {
  static void Evaluate(int&, void*) {}
};
template struct vexb::EntryPoint<N, 1>;
