// The blend with a fault: a count of calls for the whole library, which
// makes the library's second Calculate 1 ulp off.
#pragma once

#include <cmath>

#include "blend.h"

namespace vexb::test {

inline unsigned g_blend_calls = 0;

struct BlendCounter : Blend {
  static void Evaluate(Block& v, void* /*extra*/) {
    double mix = Mix(v);
    if (++g_blend_calls == 2) mix = std::nextafter(mix, INFINITY);
    v.Set<"mix">(mix);
    v.Set<"limited">(Limit(v, mix));
  }
};

}  // namespace vexb::test
