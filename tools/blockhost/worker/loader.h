// What loads a plug-in file: blockhost reads the file's format and machine
// before any worker starts and picks the worker that can load it. A plug-in
// of this blockhost's own kind goes to its own workers; one of another
// platform to the blockhost of that platform installed beside this one
// (bin/windows-32/blockhost.exe and the like), under wine where that is a
// Windows program and this is not. A file that no worker here can load is
// refused at once, saying what it is and what to install.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/loader.h"

namespace vexb::blockhost {

struct WorkerOptions;

// The loader of `plugin`: --worker-command when given (the file refused
// when its kind is not the command's blockhost's), this process with
// --in-process, else the worker of the file's kind.
Loader ChooseLoader(const std::string& plugin, const WorkerOptions& options);

// A worker that did not start: how (the supervisor's words: "the worker
// process did not start (ended the process itself with status 0)") and what
// the loader printed meanwhile (wine's own error lines).
struct StartFailure {
  std::string detail;
  std::string output;
};

// Why no worker of `loader` can start, or empty when one did: `start` starts
// one (nullopt when it said it is ready). A prefix that blockhost made before
// this run and in which no worker starts is made again, once, saying so on
// standard error, and `start` tried again. The reason says what is missing
// and the command that installs it on Debian and Ubuntu (wine, its 32-bit
// half), what is wrong with a WINEPREFIX of the user's and how to mend it,
// and the loader's own last lines, never hidden.
std::string WhyNoWorker(const Loader& loader, double seconds,
                        const std::function<std::optional<StartFailure>()>& start);

}  // namespace vexb::blockhost
