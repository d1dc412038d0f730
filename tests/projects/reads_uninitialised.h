// Writes its output from a local that nothing has set.
#pragma once

#include <vexblocks/block_instance.h>

namespace example {
struct ReadsUninitialised {
  static constexpr vexb::Variables kVariables{vexb::Signal("signal0"), vexb::Signal("signal1"), vexb::Input("value"),
                                              vexb::Output("result")};
  using Block = vexb::BlockInstance<kVariables>;

  static void Evaluate(Block& v, void* /*extra*/) {
    double result;
    v.Set<"result">(result);  // fault
  }
};
}  // namespace example
