// A faulty test plug-in: Cleanup calls abort(), which on Windows raises no
// exception: the C runtime prints a line and ends the process with status 3.
#include <cstdlib>

#include "faulty.h"

VEXB_FAULTY_PLUGIN(if (mode == vexb::kCleanup) std::abort())
