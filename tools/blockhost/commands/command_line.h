// blockhost's command line: each command adds its subcommand, its options
// and its part of --help from its own file (commands/command_*.cpp); this
// puts them together, with what they share.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "worker/supervisor.h"

namespace vexb::blockhost {

// A command as it stands on the command line.
struct Command {
  CLI::App* app = nullptr;   // its subcommand, which holds its options
  std::function<int()> run;  // runs it once its subcommand was parsed; throws Fatal
  // Its lines of the usage that --help gives ("  blockhost NAME PLUGIN
  // [--option VALUE]...", further lines indented), held to its options by
  // a test, and what --help says it does, its name in a column of eight.
  const char* usage = "";
  const char* help = "";
};

// Each command, from its own file, in the order --help gives them.
Command AddShapeCommand(CLI::App& app);
Command AddRunCommand(CLI::App& app);
Command AddCheckCommand(CLI::App& app);
Command AddFuzzCommand(CLI::App& app);
Command AddInspectCommand(CLI::App& app);

// What the commands that start workers share: --timeout and
// --worker-command, into `worker`.
void AddWorkerOptions(CLI::App& command, WorkerOptions& worker);
// A --signature that is well formed, with blockhost's message.
extern const CLI::Validator kSignatureText;
// A count: decimal digits only, so that "-1" is refused rather than wrapped.
extern const CLI::Validator kCount;
// Seconds for a request: a positive number.
extern const CLI::Validator kPositiveSeconds;
// The processors this program may use, for the default of -j.
unsigned Processors();

// blockhost's whole command line, every command in the order of --help.
struct CommandLine {
  std::unique_ptr<CLI::App> app;
  std::vector<Command> commands;
};
CommandLine MakeCommandLine();

// blockhost's main: a worker with --worker alone, else the command the
// arguments name; answers the exit status.
int Main(int argc, char** argv);

}  // namespace vexb::blockhost
