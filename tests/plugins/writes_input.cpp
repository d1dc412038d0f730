// A faulty test plug-in for blockhost check: a remainder formula that also
// clears its first deduction, V3, which its file describes as an input (the
// build gives it the remainder's description): a model whose roles say one
// thing while its code does another.
#include <vexblocks/plugin.h>

namespace vexb::test {

struct WritesInput {
  static constexpr FixedString kSignature = "{SSDDDD}";
  using Block = BlockInstance<kSignature>;
  static void Evaluate(Block& v, void*) {
    v.Set<5>((v.Get<2>() - v.Get<3>()) - v.Get<4>());
    v.Set<3>(0.0);
  }
};

}  // namespace vexb::test

VEXB_DEFINE_PLUGIN(vexb::test::WritesInput, 2)
