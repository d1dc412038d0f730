// A block of an author's own, as the SDK's models are written: a weighted
// blend of two values and its copy limited to [lo, hi].
//
//   V2 a   V3 b   V4 w (the weight)   V5 lo   V6 hi   V7 mix   V8 limited
//
// mix = a + w (b - a); limited is mix raised to lo, then lowered to hi. The
// faulty copies beside it (blend_*.h) each plant one fault in it.
#pragma once

#include <vexblocks/block_instance.h>

namespace vexb::test {

struct Blend {
  static constexpr Variables kVariables{
      Signal("signal0"), Signal("signal1"), Input("a"),    Input("b"),        Input("w"),
      Input("lo"),       Input("hi"),       Output("mix"), Output("limited"),
  };
  using Block = BlockInstance<kVariables>;

  static double Mix(const Block& v) { return v.Get<"a">() + v.Get<"w">() * (v.Get<"b">() - v.Get<"a">()); }
  static double Limit(const Block& v, double x) {
    if (x < v.Get<"lo">()) x = v.Get<"lo">();
    if (x > v.Get<"hi">()) x = v.Get<"hi">();
    return x;
  }
  static void Evaluate(Block& v, void* /*extra*/) {
    const double mix = Mix(v);
    v.Set<"mix">(mix);
    v.Set<"limited">(Limit(v, mix));
  }
};

}  // namespace vexb::test
