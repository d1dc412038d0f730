// A faulty test plug-in: Calculate never comes back. On POSIX it first sets
// SIGALRM to be ignored, so that a time limit kept by an alarm in the
// process it runs in cannot end it either.
#include <csignal>

#include "faulty.h"

namespace {
void Hang() {
#if defined(SIGALRM)
  std::signal(SIGALRM, SIG_IGN);
#endif
  for (volatile bool forever = true; forever;) {
  }
}
}  // namespace

VEXB_FAULTY_PLUGIN(if (mode == vexb::kCalculate) Hang())
