// expect: compiles
// A held output is a double of the block, named and placed like any other,
// with a role of its own.
#include "prelude.h"

static_assert(vexb::SameText(EveryRole::Block::kSignature.text, "{SSDDDDD}"));
static_assert(EveryRole::Block::IndexOf("kept") == 6);
static_assert(EveryRole::Block::RoleOf(6) == vexb::Role::kHeld);
static_assert(vexb::SameText(vexb::RoleName(vexb::Role::kHeld), "held"));
