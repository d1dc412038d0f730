// A faulty test plug-in: a static initializer that writes to address 0, so
// the library crashes while it is being loaded (in its ELF constructor, or in
// the C runtime's start-up under DllMain), before any entry-point call.
#include "faulty.h"

namespace {
int* volatile g_nowhere = nullptr;
struct CrashAtLoad {
  CrashAtLoad() { *g_nowhere = 1; }
} g_crash;
}  // namespace

VEXB_FAULTY_PLUGIN((void)0)
