// The blend with a fault: the weight is halved until it is at most 1,
// which never ends where w is +inf.
#pragma once

#include "blend.h"

namespace vexb::test {

struct BlendHangs : Blend {
  static void Evaluate(Block& v, void* /*extra*/) {
    double w = v.Get<"w">();
    while (w > 1) w /= 2;
    const double mix = v.Get<"a">() + w * (v.Get<"b">() - v.Get<"a">());
    v.Set<"mix">(mix);
    v.Set<"limited">(Limit(v, mix));
  }
};

}  // namespace vexb::test
