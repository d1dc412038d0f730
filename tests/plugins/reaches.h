// A test plug-in that keeps the contract but reaches further than a plug-in
// may, once: at its first Calculate it runs REACH, then goes on as the
// remainder formula under revision 2. Each plug-in that uses it shows one
// thing the sandbox must keep from it. The build names the things reached
// for: VEXB_SANDBOX_SECRET (a private file), VEXB_SANDBOX_WRITTEN (a file in
// /tmp), VEXB_SANDBOX_PORT (a port on 127.0.0.1).
#pragma once

#include <string>

#include "faulty.h"

#define VEXB_REACHING_PLUGIN(REACH)                                \
  namespace {                                                      \
  bool g_reached = false;                                          \
  void Reach() REACH                                               \
  }                                                                \
  VEXB_FAULTY_PLUGIN(if (mode == vexb::kCalculate && !g_reached) { \
    g_reached = true;                                              \
    Reach();                                                       \
  })

// A path of the machine as the plug-in's platform opens it: under wine the
// Linux file system is drive Z.
inline std::string HostPath(const char* path) {
#if defined(_WIN32)
  return std::string("Z:") + path;
#else
  return path;
#endif
}
