// Clamp: V5 = V2 limited to the range from V3 to V4.
//
//   V2 value   V3 lower bound   V4 upper bound   V5 result
//
// V2 is raised to V3 when it is below it, then lowered to V4 when it is above
// it, so V5 = min(max(V2, V3), V4) and a lower bound above the upper one gives
// the upper bound. A value that no bound moves passes through with its very
// bits: -0 stays -0 at a bound of +0, and a NaN value stays that NaN. A NaN
// bound limits nothing: comparisons with NaN are false, so that side is open.
#pragma once

#include <vexblocks/block_instance.h>

namespace example {

struct Clamp {
  static constexpr vexb::Variables kVariables{
      vexb::Signal("signal0"),  // V0
      vexb::Signal("signal1"),  // V1
      vexb::Input("value"),     // V2
      vexb::Input("lower"),     // V3
      vexb::Input("upper"),     // V4
      vexb::Output("result"),   // V5
  };
  using Block = vexb::BlockInstance<kVariables>;  // signature "{SSDDDD}"

  static void Evaluate(Block& v, void* /*extra*/) {
    double x = v.Get<"value">();
    if (x < v.Get<"lower">()) x = v.Get<"lower">();
    if (x > v.Get<"upper">()) x = v.Get<"upper">();
    v.Set<"result">(x);
  }
};

}  // namespace example
