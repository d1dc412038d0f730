// What every model in this folder is compiled with: the framework's headers
// and two deliverables' models, named as the SDK's users name them
// (<vexblocks/...> from its include root), and EveryRole, whose Evaluate a
// case writes. The test compiles this header once, as a precompiled header,
// and puts it before each case, whose own #include of it then does nothing.
#ifndef VEXB_REFUSALS_PRELUDE_H
#define VEXB_REFUSALS_PRELUDE_H

#include <vexblocks/block_instance.h>
#include <vexblocks/entry_point.h>
#include <vexblocks/models/pairsplit/pairsplit.h>
#include <vexblocks/models/scaled/scaled.h>

// Two signals, an input, an output, an input-output, an unused variable and
// a held output.
struct EveryRole {
  static constexpr vexb::Variables kVariables{vexb::Signal("s0"), vexb::Signal("s1"),     vexb::Input("x"),
                                              vexb::Output("y"),  vexb::InputOutput("b"), vexb::Unused("spare"),
                                              vexb::Held("kept")};
  using Block = vexb::BlockInstance<kVariables>;
};

#endif
