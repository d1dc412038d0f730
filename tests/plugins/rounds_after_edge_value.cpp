// A faulty test plug-in: the remainder formula with one switch for the whole
// library, turned on by the first Calculate whose V2 is a special value (NaN,
// an infinity, -0 or a subnormal): from then on every block's ordinary
// result (between 0.001 and a million in magnitude) is rounded to single
// precision. A block whose values have fractions that single precision cannot
// hold gets another result once another block has met a special value;
// blocks with whole or short binary values, or one block alone, never show
// it.
#include <cmath>

#include <vexblocks/plugin.h>

namespace vexb::test {

bool g_single = false;

struct RoundsAfterEdgeValue {
  static constexpr FixedString kSignature = "{SSDDDD}";
  using Block = BlockInstance<kSignature>;
  static void Evaluate(Block& v, void*) {
    const double value = v.Get<2>();
    g_single = g_single || !std::isfinite(value) || std::fpclassify(value) == FP_SUBNORMAL ||
               (value == 0.0 && std::signbit(value));
    const double remainder = (value - v.Get<3>()) - v.Get<4>();
    const bool ordinary = std::fabs(remainder) >= 1e-3 && std::fabs(remainder) <= 1e6;
    v.Set<5>(g_single && ordinary ? double(float(remainder)) : remainder);
  }
};

}  // namespace vexb::test

VEXB_DEFINE_PLUGIN(vexb::test::RoundsAfterEdgeValue, 2)
