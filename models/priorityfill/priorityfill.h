// Priority fill: demand V6 split into shares V7 and V8 with limits V4 and V5;
// if V3 * V4 > V2 * V5, V8 first: V8 = V6 if V5 >= V6, else V8 = V5 and
// V7 = (V4 >= r ? r : V4) with r = V6 - V8; otherwise V7 first, the same with
// V7, V4 and V8, V5 swapped; a share not filled stays 0.
//
// The order test decides which share is filled first (the second on a strict
// win, the first otherwise, NaN included); the other share takes what
// remains, up to its limit. A shortfall is recorded nowhere.
#pragma once

#include <vexblocks/block_instance.h>

namespace vexb::models {

struct PriorityFill {
  static constexpr Variables kVariables{
      Signal("signal0"),  // V0
      Signal("signal1"),  // V1
      Input("factor2"),   // V2: multiplies limit2 in the order test
      Input("factor1"),   // V3: multiplies limit1 in the order test
      Input("limit1"),    // V4
      Input("limit2"),    // V5
      Input("demand"),    // V6
      Output("share1"),   // V7
      Output("share2"),   // V8
  };
  using Block = BlockInstance<kVariables>;

  static void Evaluate(Block& v, void* /*extra*/) {
    v.Set<"share1">(0.0);
    v.Set<"share2">(0.0);
    const double p = v.Get<"factor2">() * v.Get<"limit2">();
    const double q = v.Get<"factor1">() * v.Get<"limit1">();
    if (q > p) {
      Fill<"share2", "share1", "limit2", "limit1">(v);
    } else {
      Fill<"share1", "share2", "limit1", "limit2">(v);
    }
  }

 private:
  // Fills share First up to its limit, then share Second with the remainder of
  // the demand, read back from the stored first share, up to its limit.
  template <FixedString First, FixedString Second, FixedString FirstLimit, FixedString SecondLimit>
  static void Fill(Block& v) {
    if (v.Get<FirstLimit>() >= v.Get<"demand">()) {
      v.Set<First>(v.Get<"demand">());
      return;
    }
    v.Set<First>(v.Get<FirstLimit>());
    const double r = v.Get<"demand">() - v.Get<First>();
    v.Set<Second>(v.Get<SecondLimit>() >= r ? r : v.Get<SecondLimit>());
  }
};

}  // namespace vexb::models
