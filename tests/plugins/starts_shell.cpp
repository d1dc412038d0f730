// A plug-in that reaches further: starts /bin/sh, which writes a file.
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "reaches.h"

// Runs once, at the first Calculate, and has the shell write "started" to the build's
// VEXB_SANDBOX_WRITTEN path with ".shell" appended.
VEXB_REACHING_PLUGIN({
  const std::string script = std::string("echo started > ") + VEXB_SANDBOX_WRITTEN + ".shell";
#if defined(_WIN32)
  std::string line = "Z:\\bin\\sh -c \"" + script + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    // Waits at most five seconds, so Calculate returns even if the shell never ends.
    WaitForSingleObject(started.hProcess, 5000);
    // Both handles from CreateProcessA are closed whether or not the wait timed out.
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
  }
#else
  execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
#endif
})
