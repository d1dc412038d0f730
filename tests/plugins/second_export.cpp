// A test plug-in for blockhost inspect: a remainder formula whose DLL exports
// a second function beside the entry point, where a plug-in exports nothing
// else.
#include <vexblocks/plugin.h>

namespace vexb::test {

struct SecondExport {
  static constexpr FixedString kSignature = "{SSDDDD}";
  using Block = BlockInstance<kSignature>;
  static void Evaluate(Block& v, void*) { v.Set<5>((v.Get<2>() - v.Get<3>()) - v.Get<4>()); }
};

}  // namespace vexb::test

VEXB_DEFINE_PLUGIN(vexb::test::SecondExport, 2)

extern "C" VEXB_EXPORT int vexbcppBlockExtra() { return 0; }
