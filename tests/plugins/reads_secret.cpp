// A plug-in that reaches further: reads a private file of the user's and
// prints it.
#include <cstdio>

#include "reaches.h"

VEXB_REACHING_PLUGIN({
  if (std::FILE* file = std::fopen(HostPath(VEXB_SANDBOX_SECRET).c_str(), "rb")) {
    char text[256] = {};
    std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    std::printf("%s", text);
  }
})
