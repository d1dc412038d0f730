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

  // Of any block with these names (the faulty and held copies' too).
  template <class AnyBlock>
  static double Mix(const AnyBlock& v) {
    return v.template Get<"a">() + v.template Get<"w">() * (v.template Get<"b">() - v.template Get<"a">());
  }
  template <class AnyBlock>
  static double Limit(const AnyBlock& v, double x) {
    if (x < v.template Get<"lo">()) x = v.template Get<"lo">();
    if (x > v.template Get<"hi">()) x = v.template Get<"hi">();
    return x;
  }
  static void Evaluate(Block& v, void* /*extra*/) {
    const double mix = Mix(v);
    v.Set<"mix">(mix);
    v.Set<"limited">(Limit(v, mix));
  }
};

}  // namespace vexb::test
