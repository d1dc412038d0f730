// Scaled product: V5 = V6 * V3. V2 and V4 are part of the block but unused.
#pragma once

#include <vexblocks/block_instance.h>

namespace vexb::models {

struct Scaled {
  static constexpr Variables kVariables{
      Signal("signal0"),  // V0
      Signal("signal1"),  // V1
      Unused("spare1"),   // V2
      Input("factor"),    // V3
      Unused("spare2"),   // V4
      Output("product"),  // V5
      Input("scale"),     // V6
  };
  using Block = BlockInstance<kVariables>;

  static void Evaluate(Block& v, void* /*extra*/) {
    v.Set<"product">(v.Get<"scale">() * v.Get<"factor">());
  }
};

}  // namespace vexb::models
