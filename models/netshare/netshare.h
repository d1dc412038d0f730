// Net share: V5 = ((V2 * ((1 - V6) - V7)) - V3) - V4, each step rounded.
#pragma once

#include <vexblocks/block_instance.h>

namespace vexb::models {

struct NetShare {
  static constexpr Variables kVariables{
      Signal("signal0"),    // V0
      Signal("signal1"),    // V1
      Input("amount"),      // V2, scaled by what the two shares leave
      Input("deduction1"),  // V3
      Input("deduction2"),  // V4
      Output("net"),        // V5
      Input("share1"),      // V6
      Input("share2"),      // V7
  };
  using Block = BlockInstance<kVariables>;

  static void Evaluate(Block& v, void* /*extra*/) {
    const double t1 = 1.0 - v.Get<"share1">();
    const double t2 = t1 - v.Get<"share2">();
    const double t3 = v.Get<"amount">() * t2;
    const double t4 = t3 - v.Get<"deduction1">();
    v.Set<"net">(t4 - v.Get<"deduction2">());
  }
};

}  // namespace vexb::models
