// A faulty test plug-in that keeps its state in the library: it counts every
// Init since it was loaded, and from the 200th on its Calculates answer
// BadVariables. A run of a few dozen calls from the library's state right
// after its load never shows it; runs that inherit the count of the runs
// before them do.
#include "faulty.h"

namespace {
unsigned g_inits = 0;

bool Counted(std::uint32_t mode) {
  if (mode == vexb::kInit) ++g_inits;
  return mode == vexb::kCalculate && g_inits >= 200;
}
}  // namespace

VEXB_FAULTY_PLUGIN(if (Counted(mode)) return vexb::kBadVariables)
