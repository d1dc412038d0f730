// A signature one double short of what Evaluate uses: V7 is not in
// {SSDDDDD}.
#pragma once

#include <vexblocks/block_instance.h>

namespace example {
struct OneShort {
  static constexpr vexb::FixedString kSignature = "{SSDDDDD}";
  using Block = vexb::BlockInstance<kSignature>;

  static void Evaluate(Block& v, void* /*extra*/) {
    v.Set<6>(v.Get<2>() * v.Get<3>());
    v.Set<7>(v.Get<6>());  // fault
  }
};
}  // namespace example
