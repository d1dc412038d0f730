// A faulty test plug-in: Calculate ends the whole process with status 0, as a
// plug-in that "handles" an error by quitting would. A host that trusted the
// exit status would see success.
#include <cstdlib>

#include "faulty.h"

VEXB_FAULTY_PLUGIN(if (mode == vexb::kCalculate) std::exit(0))
