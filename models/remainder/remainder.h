// Remainder: V5 = (V2 - V3) - V4.
#pragma once

#include <vexblocks/block_instance.h>

namespace vexb::models {

struct Remainder {
  static constexpr Variables kVariables{
      Signal("signal0"),    // V0
      Signal("signal1"),    // V1
      Input("value"),       // V2
      Input("deduction1"),  // V3, taken first
      Input("deduction2"),  // V4, taken from what V3 leaves
      Output("remainder"),  // V5
  };
  using Block = BlockInstance<kVariables>;

  static void Evaluate(Block& v, void* /*extra*/) {
    const double t = v.Get<"value">() - v.Get<"deduction1">();
    v.Set<"remainder">(t - v.Get<"deduction2">());
  }
};

}  // namespace vexb::models
