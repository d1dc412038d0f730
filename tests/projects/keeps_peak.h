// A model with a held output: the largest value seen so far, written only
// when a larger one comes, so that it carries over from call to call.
#pragma once

#include <vexblocks/block_instance.h>

namespace example {
struct KeepsPeak {
  static constexpr vexb::Variables kVariables{vexb::Signal("signal0"), vexb::Signal("signal1"), vexb::Input("value"),
                                              vexb::Held("peak")};
  using Block = vexb::BlockInstance<kVariables>;

  static void Evaluate(Block& v, void* /*extra*/) {
    if (v.Get<"value">() > v.Get<"peak">()) v.Set<"peak">(v.Get<"value">());
  }
};
}  // namespace example
