// Balance: V5 = V2 + (V3 - V4).
#pragma once

#include <vexblocks/block_instance.h>

namespace vexb::models {

struct Balance {
  static constexpr Variables kVariables{
      Signal("signal0"),  // V0
      Signal("signal1"),  // V1
      Input("opening"),   // V2
      Input("inflow"),    // V3
      Input("outflow"),   // V4, netted with V3 first
      Output("balance"),  // V5
  };
  using Block = BlockInstance<kVariables>;

  static void Evaluate(Block& v, void* /*extra*/) {
    const double t = v.Get<"inflow">() - v.Get<"outflow">();
    v.Set<"balance">(v.Get<"opening">() + t);
  }
};

}  // namespace vexb::models
