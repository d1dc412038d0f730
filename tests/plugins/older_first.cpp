// A faulty test plug-in: it keeps its live blocks in order of their Init, and
// when an older block is cleaned up while a younger one lives, it loses the
// younger: that block's later Calculates answer BadVariables. One block at a
// time, or blocks cleaned up youngest first, never show it.
#include "faulty.h"
#include "records.h"

namespace {
std::uint64_t g_births = 0;

bool Lost(std::uint32_t mode, vexb::BlockRecord* record) {
  vexb::test::RecordState& state = vexb::test::StateOf(record);
  if (mode == vexb::kInit) {
    state.born = ++g_births;
    state.live = true;
    state.orphaned = false;
  } else if (mode == vexb::kCleanup && state.live) {
    state.live = false;
    for (vexb::test::RecordState& other : vexb::test::g_records)
      if (other.live && other.born > state.born) other.orphaned = true;
  }
  return mode == vexb::kCalculate && state.orphaned;
}
}  // namespace

VEXB_FAULTY_PLUGIN(if (Lost(mode, record)) return vexb::kBadVariables)
