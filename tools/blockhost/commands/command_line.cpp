/*
 * Builds blockhost's CLI11 command line and runs it. MakeCommandLine lets each command add its
 * subcommand, joins their usage into one footer, and answers the app with its commands. Main turns
 * a lone --worker into a worker process; otherwise it parses, runs the one parsed command and maps
 * errors to exit statuses. The validators, Processors, ReadShard, AddShardOption and
 * AddWorkerOptions are shared by the commands' own files.
 */
#include "commands/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "commands/help.h"
#include "core/error.h"
#include "core/text.h"
#include "host/host_block.h"
#include "process/process.h"
#include "sandbox/sandbox.h"
#include "worker/worker.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vexb::blockhost {

const CLI::Validator kSignatureText(
    [](const std::string& text) {
      // CLI11 counts an empty string as a pass and any other text as the refusal message; the
      // empty description keeps the check out of the option's help.
      return host::IsSignatureText(text) ? std::string() : "not '{', S and D letters, '}'";
    },
    "");

const CLI::Validator kCount(
    [](const std::string& text) {
      // Nine digits at most keeps the value below 1,000,000,000, so it fits an int without
      // wrapping.
      return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos
                 ? std::string()
                 : "'" + text + "' is not a count";
    },
    "");

const CLI::Validator kPositiveSeconds(
    [](const std::string& text) {
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      // `*end == '\0'` refuses trailing text such as "5s". Only 0 < value <= 86400 passes: "0" and
      // "nan" fail value > 0, and "inf" fails the upper bound.
      return !text.empty() && *end == '\0' && value > 0 && value <= 86400 ? std::string()
                                                                          : "'" + text + "' is not a number of seconds";
    },
    "");

unsigned Processors() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const long count = long(info.dwNumberOfProcessors);
#else
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
  // sysconf answers -1 on failure, so a count of 0 or less becomes 1. Larger counts are capped at
  // 64.
  return count > 0 ? unsigned(std::min(count, 64L)) : 1u;
}

namespace {

// A number of decimal digits, at most `most`; none otherwise.
std::optional<unsigned> ShardNumber(const std::string& text, unsigned most) {
  // The nine-digit limit keeps std::stoul from throwing out_of_range.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return {};
  const unsigned long value = std::stoul(text);
  return value <= most ? std::optional<unsigned>(unsigned(value)) : std::nullopt;
}

}  // namespace

Shard ReadShard(const std::string& text, const std::function<const char*(const char*)>& variable) {
  // More shards than this share no campaign usefully.
  constexpr unsigned kMostShards = 100000;
  // Without a slash, substr(0, npos) keeps the whole text, and count stays empty, so the error
  // below follows.
  const std::size_t slash = text.find('/');
  const std::string index = text.substr(0, slash);
  const std::optional<unsigned> count =
      slash == std::string::npos ? std::nullopt : ShardNumber(text.substr(slash + 1), kMostShards);
  if (!count || (index != "auto" && !ShardNumber(index, kMostShards)))
    throw Error(kUsage, "'" + text + "' is not K/N or auto/N (shard K of N, K from 0 to N-1)");
  // This is checked before `range` is built, where *count - 1 would wrap for a count of 0.
  if (*count == 0) throw Error(kUsage, "'" + text + "': N, the number of shards, is at least 1");
  const std::string range = "K counts from 0: the shards of " + std::to_string(*count) + " are 0/" +
                            std::to_string(*count) + " to " + std::to_string(*count - 1) + "/" + std::to_string(*count);
  std::string from = "";  // the variable that gave K, for auto
  std::string value = index;
  if (index == "auto") {
    // A Kubernetes Indexed Job sets its index for this pod alone; a Slurm
    // variable may have come down from a job that started this one.
    for (const char* name : {"JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID"}) {
      const char* set = variable(name);
      if (set != nullptr && *set != '\0') {
        from = name;
        value = set;
        break;
      }
    }
    if (from.empty())
      throw Error(kUsage, "'" + text + "': neither JOB_COMPLETION_INDEX nor SLURM_ARRAY_TASK_ID is set");
    // K from the environment only has to be digits that fit a non-negative int. Its bound against
    // N is checked next, as for an explicit K.
    if (!ShardNumber(value, ~0u >> 1))
      throw Error(kUsage, "'" + text + "': " + from + " is '" + value + "', not a shard's number");
  }
  const std::optional<unsigned> number = ShardNumber(value, ~0u >> 1);
  // For example, "4/4" gives number 4 >= count 4, so the error says the shards of 4 are 0/4 to
  // 3/4. "2/4" passes and answers {2, 4}.
  if (!number || *number >= *count)
    throw Error(kUsage, "'" + text + "': " + (from.empty() ? "" : from + " is " + value + ", but ") +
                            "no such shard: " + range);
  return {*number, *count};
}

void AddShardOption(CLI::App& command, Shard& shard) {
  command
      .add_option_function<std::string>(
          "--shard",
          [&shard](const std::string& text) {
            try {
              // std::getenv answers null for an unset variable, as ReadShard expects.
              shard = ReadShard(text, [](const char* name) { return std::getenv(name); });
            } catch (const Error& error) {
              // Rethrown as a CLI11 ValidationError, the message reaches Main's ParseError handler
              // and exits with kUsage.
              throw CLI::ValidationError("--shard", error.what());
            }
          },
          "run shard K of N (K from 0 to N-1; auto/N: K from JOB_COMPLETION_INDEX, else SLURM_ARRAY_TASK_ID); "
          "merge joins the shards' reports")
      ->type_name("K/N");
}

void AddWorkerOptions(CLI::App& command, WorkerOptions& worker) {
  command.add_option("--timeout", worker.timeout, "seconds a request to a worker may take (default 20)")
      ->check(kPositiveSeconds)
      ->type_name("SECONDS");
  // Words split at blanks; double quotes keep a path with blanks one word.
  command
      .add_option_function<std::string>(
          "--worker-command", [&worker](const std::string& text) { worker.command = SplitWords(text, "\""); },
          "start every worker as this command (words split at blanks, a word in double quotes may hold blanks) and "
          "--worker, instead of the worker chosen for each plug-in's kind")
      ->type_name("\"PROGRAM ARGS\"");
  AddSandboxOptions(command, worker.sandbox);
}

Json WorkerOptionValues(const WorkerOptions& worker) {
  using Mode = SandboxOptions::Mode;
  const Mode mode = worker.sandbox.mode;
  // Any mode other than kOff and kStrict is reported as "on".
  return {{"--timeout", worker.timeout},
          {"--in-process", worker.in_process},
          {"--worker-command", worker.command.empty() ? Json() : Json(Join(worker.command, " "))},
          {"--sandbox", mode == Mode::kOff      ? "off"
                        : mode == Mode::kStrict ? "strict"
                                                : "on"},
          {"--memory-limit", worker.sandbox.memory_mib}};
}

CommandLine MakeCommandLine() {
  CommandLine line;
  line.app = std::make_unique<CLI::App>(kHelpDescription, "blockhost");
  CLI::App& app = *line.app;
  // Paths such as /tmp/x.dll are plug-ins, never options, on Windows too.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("blockhost ") + VEXB_VERSION);
  app.require_subcommand(1);
  app.get_formatter()->column_width(28);
  // The order of this list is the order of line.commands and so of --help.
  for (Command (*add)(CLI::App&) :
       {AddShapeCommand, AddRunCommand, AddCheckCommand, AddFuzzCommand, AddInspectCommand, AddMergeCommand})
    line.commands.push_back(add(app));
  // The usage of every command below the options, each command's help too.
  const std::string footer = HelpFooter(line.commands);
  app.footer(footer);
  // The footer is set on every subcommand too, so `blockhost CMD --help` also ends with every
  // command's usage.
  for (const Command& command : line.commands) command.app->footer(footer);
  return line;
}

int Main(int argc, char** argv) {
  // Only exactly one argument, "--worker", starts a worker. The command line is not built or
  // parsed then.
  if (argc == 2 && std::string(argv[1]) == "--worker") return WorkerMain();
  const CommandLine line = MakeCommandLine();
  CLI::App& app = *line.app;
  try {
    // A first word that is no option must name a command.
    const std::string first = argc > 1 ? argv[1] : "";
    // A first word that is neither an option nor a command's name is refused as "unknown command
    // NAME", before CLI11 parses anything.
    if (!first.empty() && first[0] != '-' &&
        app.get_subcommands([&first](CLI::App* command) { return command->get_name() == first; }).empty())
      throw CLI::ExtrasError("unknown command " + first, CLI::ExitCodes::ExtrasError);
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string where;
    // Called without a filter, get_subcommands answers the parsed subcommands.
    // require_subcommand(1) allows at most one, so `where` names the command whose arguments
    // failed.
    for (const CLI::App* command : app.get_subcommands()) where = command->get_name() + ": ";
    std::fprintf(stderr, "blockhost: %s%s (see blockhost --help)\n", where.c_str(), e.what());
    return kUsage;
  }

  try {
    for (const Command& command : line.commands)
      if (command.app->parsed()) return command.run();
    return kUsage;  // not reached: the parser requires a command
  } catch (const Error& error) {
    // Flushing stdout first puts any report already printed ahead of the error message when both
    // streams go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "blockhost: %s\n", error.what());
    return error.status();
  }
}

}  // namespace vexb::blockhost
