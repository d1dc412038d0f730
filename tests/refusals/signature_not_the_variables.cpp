// expect: the model's kSignature is not the signature of its variables
// A model whose stated signature is not that of its variables.
#include "prelude.h"

struct N {
  static constexpr vexb::Variables kVariables{vexb::Signal("a"), vexb::Input("b")};
  static constexpr vexb::FixedString kSignature = "{SS}";
  static void Evaluate(vexb::BlockInstance<kVariables>&, void*) {}
};
template struct vexb::EntryPoint<N, 1>;
