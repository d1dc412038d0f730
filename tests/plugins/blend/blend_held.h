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
    const double mix = v.Get<"a">() + v.Get<"w">() * (v.Get<"b">() - v.Get<"a">());
    v.Set<"mix">(mix);
    if (std::isnan(mix)) return;
    double limited = mix;
    if (limited < v.Get<"lo">()) limited = v.Get<"lo">();
    if (limited > v.Get<"hi">()) limited = v.Get<"hi">();
    v.Set<"limited">(limited);
  }
};

}  // namespace vexb::test
