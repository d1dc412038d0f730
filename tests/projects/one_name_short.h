// A list of variables one short of what Evaluate uses: no variable "limited".
#pragma once

#include <vexblocks/block_instance.h>

namespace example {
struct OneNameShort {
  static constexpr vexb::Variables kVariables{vexb::Signal("signal0"), vexb::Signal("signal1"), vexb::Input("value"),
                                              vexb::Output("blend")};
  using Block = vexb::BlockInstance<kVariables>;

  static void Evaluate(Block& v, void* /*extra*/) {
    v.Set<"blend">(v.Get<"value">());
    v.Set<"limited">(v.Get<"value">());  // fault
  }
};
}  // namespace example
