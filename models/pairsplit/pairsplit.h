// Pair split: two channels; each caps its portion at its total (in place),
// then V9 = (V6 * V2) / V3 and V10 = (V7 * V4) / V5, where the total is above 0
// (else the portion as it was on entry), and V8 = V10 + V9.
//
//   channel  amount  total  portion  result
//   first    V2      V3     V6       V9
//   second   V4      V5     V7       V10
//
// A total <= 0 (or -0) is never divided by: that channel's result is the
// portion as it was on entry. A NaN total is divided by. The caps stay in the
// block, so a later call sees the capped portions.
#pragma once

#include <vexblocks/block_instance.h>

namespace vexb::models {

struct PairSplit {
  static constexpr Variables kVariables{
      Signal("signal0"),        // V0
      Signal("signal1"),        // V1
      Input("amount1"),         // V2
      Input("total1"),          // V3: cap of portion1 and divisor
      Input("amount2"),         // V4
      Input("total2"),          // V5: cap of portion2 and divisor
      InputOutput("portion1"),  // V6: read, then capped in place
      InputOutput("portion2"),  // V7: read, then capped in place
      Output("sum"),            // V8 = result2 + result1
      Output("result1"),        // V9
      Output("result2"),        // V10
  };
  using Block = BlockInstance<kVariables>;

  static void Evaluate(Block& v, void* /*extra*/) {
    v.Set<"result1">(v.Get<"portion1">());
    v.Set<"result2">(v.Get<"portion2">());
    if (v.Get<"portion1">() > v.Get<"total1">()) v.Set<"portion1">(v.Get<"total1">());
    if (v.Get<"portion2">() > v.Get<"total2">()) v.Set<"portion2">(v.Get<"total2">());
    if (!(v.Get<"total1">() <= 0.0))
      v.Set<"result1">(v.Get<"portion1">() * v.Get<"amount1">() / v.Get<"total1">());
    if (!(v.Get<"total2">() <= 0.0))
      v.Set<"result2">(v.Get<"portion2">() * v.Get<"amount2">() / v.Get<"total2">());
    v.Set<"sum">(v.Get<"result2">() + v.Get<"result1">());
  }
};

}  // namespace vexb::models
