// The sandbox: what confines a worker process before it loads a plug-in, so
// that nothing of the user's (files, secrets in the environment, the
// network, programs, other processes, the machine's memory) is within the
// plug-in's reach. One confinement per worker, set up as the worker starts,
// never per request: the plug-in's calls run at full speed inside it.
//
// The platform halves: sandbox_posix.cpp (Landlock, seccomp, rlimits, a
// scrubbed environment and a scratch folder, around the worker and, under
// wine, around the wine process and all it starts) and sandbox_win.cpp (a
// job object and a restricted token). docs/integrating.md says what each
// confines and what it does not.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "process/process.h"

namespace CLI {  // NOLINT(readability-identifier-naming): the command-line library's own name
class App;
}

namespace vexb::blockhost {

struct Loader;

struct SandboxOptions {
  enum class Mode { kOn, kOff, kStrict };
  Mode mode = Mode::kOn;       // --no-sandbox: off; --sandbox=strict: refuse where a rule cannot be applied
  unsigned memory_mib = 1024;  // --memory-limit
  // Folders the workers read besides each plug-in's own (--references).
  std::vector<std::string> readable;
};

// --no-sandbox, --sandbox=on|strict and --memory-limit, on a command that
// starts workers; the command's --references folder becomes readable.
void AddSandboxOptions(CLI::App& command, SandboxOptions& options);

// The sandbox in the report's words: "on: ...", "off (--no-sandbox)".
std::string SandboxDescription(const SandboxOptions& options);

// What a sandbox saw of a plug-in, each attempt once with how often.
class Attempts {
 public:
  void Note(const std::string& what);
  // "tried to start a process, refused by the sandbox (16 times); ...",
  // and none kept; empty when nothing was seen.
  std::string Take();

 private:
  std::vector<std::pair<std::string, int>> seen_;
};

// The confinement of one worker process, made by its supervisor before the
// worker starts and kept while it lives. Until the worker says it is ready
// (its loader's own start: wine's programs, the worker's program), what the
// sandbox watches is let through; from then on the plug-in may be running,
// and every attempt it sees is refused and told.
class Sandbox : public Confinement {
 public:
  // The sandbox of a worker that `loader` starts for `plugin`; null when
  // the sandbox is off, or, with the reason in `refusal`, when --sandbox=
  // strict and a rule cannot be applied here. A rule that cannot be applied
  // otherwise is said once on standard error.
  static std::unique_ptr<Sandbox> ForWorker(const SandboxOptions& options, const Loader& loader,
                                            const std::string& plugin, std::string& refusal);
  // The worker said it is ready.
  virtual void Ready() = 0;
  // What the plug-in tried since the last call, each attempt once with how
  // often: "tried to start a program: /bin/sh, refused by the sandbox";
  // empty when it tried nothing the sandbox sees.
  virtual std::string TakeSeen() = 0;
  // Whether this worker may read `plugin` (it lies in a folder the worker
  // was confined with).
  virtual bool Reads(const std::string& plugin) const = 0;
};

}  // namespace vexb::blockhost
