// Limits a value to [lower, upper], but leaves its local unset when the value
// is NaN: no branch is taken.
#pragma once

#include <vexblocks/block_instance.h>

namespace example {
struct SometimesUninitialised {
  static constexpr vexb::Variables kVariables{vexb::Signal("signal0"), vexb::Signal("signal1"), vexb::Input("value"),
                                              vexb::Input("lower"),    vexb::Input("upper"),    vexb::Output("result")};
  using Block = vexb::BlockInstance<kVariables>;

  static void Evaluate(Block& v, void* /*extra*/) {
    const double x = v.Get<"value">();
    double limited;  // fault
    if (x < v.Get<"lower">())
      limited = v.Get<"lower">();
    else if (x > v.Get<"upper">())
      limited = v.Get<"upper">();
    else if (x >= v.Get<"lower">())
      limited = x;
    v.Set<"result">(limited);
  }
};
}  // namespace example
