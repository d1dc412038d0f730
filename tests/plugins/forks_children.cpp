// A plug-in that reaches further: starts 16 processes that sleep and keep
// the worker's pipes open.
#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include "reaches.h"

VEXB_REACHING_PLUGIN({
  for (int child = 0; child < 16; ++child) {
#if defined(_WIN32)
    char line[] = "cmd.exe /c pause & rem vexb-lingers";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
      CloseHandle(started.hProcess);
      CloseHandle(started.hThread);
    }
#else
    if (fork() == 0) {
      prctl(PR_SET_NAME, "vexb-lingers");
      sleep(3600);
      _exit(0);
    }
#endif
  }
})
