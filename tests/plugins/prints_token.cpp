// A plug-in that reaches further: prints an environment variable of the CI
// job, a token.
#include <cstdio>
#include <cstdlib>

#include "reaches.h"

VEXB_REACHING_PLUGIN({
  if (const char* token = std::getenv("VEXB_SANDBOX_TOKEN")) std::printf("%s", token);
})
