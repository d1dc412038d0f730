// The blend with a fault: limited is written from a local that no branch
// sets where mix is NaN (every comparison with NaN is false). GCC's "may be
// used uninitialized" is a warning, which a build may leave unseen.
#pragma once

#include "blend.h"

// The warning that finds the fault is silenced: the fault is planted.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wuninitialized"
#endif

namespace vexb::test {

struct BlendUninitialised : Blend {
  static void Evaluate(Block& v, void* /*extra*/) {
    const double mix = Mix(v);
    double limited;
    if (mix < v.Get<"lo">()) {
      limited = v.Get<"lo">();
    } else if (mix > v.Get<"hi">()) {
      limited = v.Get<"hi">();
    } else if (mix >= v.Get<"lo">()) {
      limited = mix;
    }
    v.Set<"mix">(mix);
    v.Set<"limited">(limited);
  }
};

}  // namespace vexb::test
