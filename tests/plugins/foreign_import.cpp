// A test plug-in for blockhost inspect: a remainder formula whose DLL imports
// from USER32.dll (it beeps at every Calculate), where a plug-in needs nothing
// from Windows but KERNEL32.dll and msvcrt.dll. Windows only.
#include <windows.h>

#include <vexblocks/plugin.h>

namespace vexb::test {

struct ForeignImport {
  static constexpr FixedString kSignature = "{SSDDDD}";
  using Block = BlockInstance<kSignature>;
  static void Evaluate(Block& v, void*) {
    MessageBeep(MB_OK);
    v.Set<5>((v.Get<2>() - v.Get<3>()) - v.Get<4>());
  }
};

}  // namespace vexb::test

VEXB_DEFINE_PLUGIN(vexb::test::ForeignImport, 2)
