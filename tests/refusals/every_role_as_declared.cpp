// expect: compiles
// Each variable used as its role allows: the input read by name and by
// index, the output written and read back, the input-output read and written,
// the held output read and written on some calls only.
#include "prelude.h"

struct M : EveryRole {
  static void Evaluate(Block& v, void*) {
    v.Set<"y">(v.Get<"x">() + v.Get<2>());
    v.Set<"y">(v.Get<"y">() * 2.0);
    v.Set<"b">(v.Get<"b">());
    if (v.Get<"x">() > v.Get<"kept">()) v.Set<"kept">(v.Get<"x">());
  }
};
template struct vexb::EntryPoint<M, 2>;
