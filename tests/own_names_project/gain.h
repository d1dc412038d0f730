// A block of a project whose own headers take the names of the framework's
// (model.h, plugin.h, variables.h): with the SDK's include root alone on the
// path, "model.h" and "variables.h" here are the project's.
#pragma once
#include <vexblocks/block_instance.h>

#include "model.h"
#include "variables.h"

namespace own {
struct Gain {
  static constexpr vexb::Variables kVariables{vexb::Signal("s0"), vexb::Signal("s1"), vexb::Input(GAIN_INPUT),
                                              vexb::Output("result")};
  using Block = vexb::BlockInstance<kVariables>;
  static void Evaluate(Block& v, void*) { v.Set<"result">(kGain * v.Get<GAIN_INPUT>()); }
};
}  // namespace own
