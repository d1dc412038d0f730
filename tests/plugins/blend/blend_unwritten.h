// The blend with a fault: limited is never written.
#pragma once

#include "blend.h"

namespace vexb::test {

struct BlendUnwritten : Blend {
  static void Evaluate(Block& v, void* /*extra*/) { v.Set<"mix">(Mix(v)); }
};

}  // namespace vexb::test
