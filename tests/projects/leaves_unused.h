// Sound, but with a local and a parameter it never uses: what -Wall and
// -Wextra report, as warnings.
#pragma once

#include <vexblocks/block_instance.h>

namespace example {
struct LeavesUnused {
  static constexpr vexb::Variables kVariables{vexb::Signal("signal0"), vexb::Signal("signal1"), vexb::Input("value"),
                                              vexb::Output("result")};
  using Block = vexb::BlockInstance<kVariables>;

  static void Evaluate(Block& v, void* extra) {  // fault
    int count;                                   // fault
    v.Set<"result">(v.Get<"value">());
  }
};
}  // namespace example
