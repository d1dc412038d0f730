// The blend as a sound block that keeps an output: limited is declared held
// and keeps its last value where mix is NaN, which no call must then write.
#pragma once

#include <cmath>

#include "blend.h"

namespace vexb::test {

struct BlendHeld {
  static constexpr Variables kVariables{
      Signal("signal0"), Signal("signal1"), Input("a"),    Input("b"),      Input("w"),
      Input("lo"),       Input("hi"),       Output("mix"), Held("limited"),
  };
  using Block = BlockInstance<kVariables>;
  static void Evaluate(Block& v, void* /*extra*/) {
    const double mix = Blend::Mix(v);
    v.Set<"mix">(mix);
    if (std::isnan(mix)) return;
    v.Set<"limited">(Blend::Limit(v, mix));
  }
};

}  // namespace vexb::test
