// A test plug-in that keeps the contract but is slow: every Calculate takes
// two seconds. Past a shorter --timeout its checks are not judged, never
// called contract violations.
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "faulty.h"

namespace {
void TwoSeconds() {
#if defined(_WIN32)
  Sleep(2000);
#else
  usleep(2000000);
#endif
}
}  // namespace

VEXB_FAULTY_PLUGIN(if (mode == vexb::kCalculate) TwoSeconds())
