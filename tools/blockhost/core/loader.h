// What starts a plug-in's worker: its command, its environment and the wine
// prefix it runs in, or why no worker here can load the file. worker/loader.h
// chooses one for each plug-in file; the sandbox confines what it starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace vexb::blockhost {

// The worker for one plug-in file.
struct Loader {
  std::vector<std::string> command;      // program and arguments, before --worker; empty: this program
  std::vector<std::string> environment;  // NAME=VALUE, set for the worker besides this process's own
  std::string name;                      // for the report: "blockhost", "/usr/lib/wine/wine .../blockhost.exe"
  std::string platform;                  // the platform its workers are: "windows-32", "linux-64", ...
  // A command that makes the wine prefix `prefix` where it is missing, run
  // once before the first worker starts; empty where nothing is to be made.
  std::vector<std::string> prepare;
  std::string prefix;
  // The prefix is blockhost's own (WINEPREFIX is not set): blockhost made
  // it, and makes it again where no worker starts in it. A WINEPREFIX is the
  // user's, never changed.
  bool own_prefix = false;
  // Why the file cannot be loaded here, beginning with its path, and what to
  // do; none when it can. Its status says whose the fault is: kNotLoadable
  // for the file (not an image, a kind no worker loads), kNoEntryPoint for a
  // library without the entry point, kNoWorker for this machine (no wine, no
  // blockhost of that platform installed).
  std::optional<Error> refusal;
};

}  // namespace vexb::blockhost
