/*
 * Names the build's platform at compile time: the system from _WIN32, the width from the x86
 * architecture macros, and "other" for any other architecture.
 */
#include "core/platform.h"

namespace vexb::blockhost {

const char* Platform() {
#if defined(_WIN32)
#define VEXB_SYSTEM "windows-"
#else
#define VEXB_SYSTEM "linux-"
#endif
#if defined(__x86_64__)
  return VEXB_SYSTEM "64";
#elif defined(__i386__)
  return VEXB_SYSTEM "32";
#else
  return VEXB_SYSTEM "other";
#endif
#undef VEXB_SYSTEM
}

}  // namespace vexb::blockhost
