// A plug-in that reaches further: writes a file in /tmp.
#include <cstdio>

#include "reaches.h"

VEXB_REACHING_PLUGIN({
  if (std::FILE* file = std::fopen(HostPath(VEXB_SANDBOX_WRITTEN).c_str(), "wb")) {
    std::fputs("written by a plug-in\n", file);
    std::fclose(file);
  }
})
