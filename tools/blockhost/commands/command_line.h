// blockhost's command line: each command adds its subcommand, its options
// and its part of --help from its own file (commands/command_*.cpp); this
// puts them together, with what they share.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/shard.h"
#include "worker/supervisor.h"

namespace vexb::blockhost {

// A command as it stands on the command line.
struct Command {
  CLI::App* app = nullptr;   // its subcommand, which holds its options
  std::function<int()> run;  // runs it once its subcommand was parsed; throws Error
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
Command AddMergeCommand(CLI::App& app);

// What the commands that start workers share: --timeout and
// --worker-command, into `worker`.
void AddWorkerOptions(CLI::App& command, WorkerOptions& worker);
// The values of the workers' options that shape what a command finds, by
// the option's name: what a shard's report holds of them (ShardField).
Json WorkerOptionValues(const WorkerOptions& worker);
// A --signature that is well formed, with blockhost's message.
extern const CLI::Validator kSignatureText;
// A count: decimal digits only, so that "-1" is refused rather than wrapped.
extern const CLI::Validator kCount;
// Seconds for a request: a positive number.
extern const CLI::Validator kPositiveSeconds;
// The processors this program may use, for the default of -j.
unsigned Processors();
// --shard K/N (K from 0 to N-1) or auto/N, into `shard`, for the commands
// that split their work among machines (check, fuzz); their reports join
// with merge.
void AddShardOption(CLI::App& command, Shard& shard);
// The shard that --shard's `text` names: K/N, or auto/N with K the value of
// JOB_COMPLETION_INDEX (a Kubernetes Indexed Job's) where it is set, else of
// SLURM_ARRAY_TASK_ID (a Slurm array job's). `variable` answers an
// environment variable's value, null where it is unset. Throws Error
// (kUsage) saying why where `text` names no shard.
Shard ReadShard(const std::string& text, const std::function<const char*(const char*)>& variable);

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
