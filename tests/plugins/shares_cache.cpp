// A faulty test plug-in: the remainder formula with one cache for the whole
// library, keyed by V2 alone: a block whose V2 equals the last one that any
// block calculated gets that block's result. One block at a time, with inputs
// that change, computes right.
#include <bit>
#include <cstdint>

#include <vexblocks/plugin.h>

namespace vexb::test {

std::uint64_t g_key = 0x7FF8DEADBEEF0000ull;  // no input has these bits
double g_value = 0.0;

struct SharesCache {
  static constexpr FixedString kSignature = "{SSDDDD}";
  using Block = BlockInstance<kSignature>;
  static void Evaluate(Block& v, void*) {
    const std::uint64_t key = std::bit_cast<std::uint64_t>(v.Get<2>());
    if (key != g_key) {
      g_value = (v.Get<2>() - v.Get<3>()) - v.Get<4>();
      g_key = key;
    }
    v.Set<5>(g_value);
  }
};

}  // namespace vexb::test

VEXB_DEFINE_PLUGIN(vexb::test::SharesCache, 2)
