// blockhost's command line: shape, run, check, inspect.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blockhost.h"
#include "checks/checks.h"
#include "commands/commands.h"
#include "help.h"
#include "process/process.h"
#include "sandbox/sandbox.h"
#include "worker/worker.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vexb::blockhost {
namespace {

// CLI11's check that a --signature is well formed, with blockhost's message.
const CLI::Validator kSignatureText(
    [](const std::string& text) {
      return host::IsSignatureText(text) ? std::string() : "not '{', S and D letters, '}'";
    },
    "");

// A count: decimal digits only, so that "-1" is refused rather than wrapped.
const CLI::Validator kCount(
    [](const std::string& text) {
      return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos
                 ? std::string()
                 : "'" + text + "' is not a count";
    },
    "");

// Seconds for a request: a positive number.
const CLI::Validator kSeconds(
    [](const std::string& text) {
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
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
  return count > 0 ? unsigned(std::min(count, 64L)) : 1u;
}

int Main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--worker") return WorkerMain();
  CLI::App app(kHelpDescription, "blockhost");
  // Paths such as /tmp/x.dll are plug-ins, never options, on Windows too.
  app.allow_windows_style_options(false);
  app.footer(HelpFooter());
  app.set_version_flag("--version", std::string("blockhost ") + VEXB_VERSION);
  app.require_subcommand(1);
  app.get_formatter()->column_width(28);

  WorkerOptions worker;
  std::string worker_command;
  const auto add_timeout = [&worker, &worker_command](CLI::App* command) {
    command->add_option("--timeout", worker.timeout, "seconds a request to a worker may take (default 20)")
        ->check(kSeconds)
        ->type_name("SECONDS");
    command
        ->add_option("--worker-command", worker_command,
                     "start every worker as this command (words split at blanks, a word in double quotes "
                     "may hold blanks) and --worker, instead of the worker chosen for each plug-in's kind")
        ->type_name("\"PROGRAM ARGS\"");
    AddSandboxOptions(*command, worker.sandbox);
  };
  std::string shape_plugin;
  CLI::App* shape = app.add_subcommand("shape", "print the StructureSignature that a plug-in accepts");
  shape->add_option("PLUGIN", shape_plugin, "the plug-in file")->required()->type_name("FILE");
  add_timeout(shape);

  RunOptions run_options;
  CLI::App* run = app.add_subcommand("run", "run a block of a plug-in and print its variables after each step");
  run->add_option("PLUGIN", run_options.plugin, "the plug-in file")->required()->type_name("FILE");
  run->add_option("--signature", run_options.signature, "the block's StructureSignature (default: found)")
      ->check(kSignatureText)
      ->type_name("SIG");
  run->add_option("--set", run_options.sets, "set double Vk to VALUE after Init (repeatable)")
      ->type_name("Vk=VALUE")
      ->allow_extra_args(false);
  CLI::Option* input =
      run->add_option("--input", run_options.input, "one step per data row of this CSV file")->type_name("FILE.csv");
  run->add_option("--steps", run_options.steps, "number of steps (default 1)")
      ->check(kCount)
      ->type_name("N")
      ->excludes(input);
  run->add_option("--format", run_options.format, "output format")
      ->check(CLI::IsMember({"table", "csv", "json"}).description(""))
      ->type_name("table|csv|json");
  run->add_option("--plot", run_options.plot, "draw the run (and the reference) as SVG into this file")
      ->type_name("FILE.svg");
  CLI::Option* trace =
      run->add_option("--trace", run_options.trace, "trace every entry-point call, to FILE with --trace=FILE")
          ->expected(0, 1)
          ->type_name("[=FILE]");
  CLI::Option* reference =
      run->add_option("--reference", run_options.reference, "compare every step with this CSV file")
          ->type_name("FILE.csv");
  run->add_option("--tolerance", run_options.tolerance, "relative tolerance for --reference (default: bit for bit)")
      ->check(CLI::NonNegativeNumber)
      ->needs(reference)
      ->type_name("REL");
  run->add_option("--max-differences", run_options.max_differences,
                  "differing cells listed, the rest counted (default 50)")
      ->check(kCount)
      ->needs(reference)
      ->type_name("N");
  add_timeout(run);

  std::vector<std::string> check_paths;
  CheckOptions check_options;
  std::string check_format = "text";
  bool list = false;
  std::vector<std::string> check_names;
  for (const Check& info : Checks()) check_names.push_back(info.name);
  check_options.jobs = Processors();
  CLI::App* check = app.add_subcommand("check", "run the contract checks on plug-ins");
  check->add_option("PLUGIN", check_paths, "plug-in files, or folders of them")->type_name("PATH");
  check->add_flag("--list", list, "name the checks and what each verifies");
  check->add_option("--signature", check_options.signature, "the block's StructureSignature (default: found)")
      ->check(kSignatureText)
      ->type_name("SIG");
  check->add_option("--only", check_options.only, "run only these checks (comma-separated, repeatable)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::IsMember(check_names))
      ->type_name("NAME,...");
  check->add_option("--skip", check_options.skip, "leave out these checks (comma-separated, repeatable)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::IsMember(check_names))
      ->type_name("NAME,...");
  check->add_option("--format", check_format, "report format on standard output")
      ->check(CLI::IsMember({"text", "json"}).description(""))
      ->type_name("text|json");
  check->add_option("--json", check_options.json_file, "write the report as JSON to this file as well")
      ->type_name("FILE");
  check->add_option("--references", check_options.references, "folder of reference runs for the reference check")
      ->check(CLI::ExistingDirectory)
      ->type_name("FOLDER");
  check->add_option("--junit", check_options.junit_file, "write the report as JUnit XML to this file")
      ->type_name("FILE");
  check->add_option("--html", check_options.html_file, "write the report as one HTML page to this file")
      ->type_name("FILE");
  check->add_option("-j,--jobs", check_options.jobs, "check N plug-ins at once (default: the processors)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("N");
  check->add_flag("--in-process", worker.in_process, "run the checks in this process, without workers, for a debugger");
  add_timeout(check);

  std::vector<std::string> fuzz_paths;
  FuzzOptions fuzz_options;
  std::string fuzz_format = "text";
  CLI::App* fuzz = app.add_subcommand("fuzz", "play random call sequences against plug-ins and shrink what fails");
  fuzz->add_option("PLUGIN", fuzz_paths, "plug-in files, or folders of them")->required()->type_name("PATH");
  fuzz->add_option("--seed", fuzz_options.seed, "the first run's seed (default 1)")->type_name("S");
  CLI::Option* runs =
      fuzz->add_option("--runs", fuzz_options.runs, "runs per plug-in (default 100)")->check(kCount)->type_name("N");
  fuzz->add_option("--duration", fuzz_options.duration, "seconds per plug-in, instead of --runs")
      ->check(kSeconds)
      ->excludes(runs)
      ->type_name("SECONDS");
  fuzz->add_option("--blocks", fuzz_options.blocks, "blocks besides the twin (default 4)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("K");
  fuzz->add_option("--calls", fuzz_options.calls, "calls a run (default 64)")
      ->check(CLI::Range(1u, 100000u))
      ->type_name("N");
  fuzz->add_option("--signature", fuzz_options.signature, "the block's StructureSignature (default: found)")
      ->check(kSignatureText)
      ->type_name("SIG");
  fuzz_options.jobs = Processors();
  fuzz->add_option("-j,--jobs", fuzz_options.jobs, "lanes, each a worker on seeds of its own (default: the processors)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("N");
  fuzz->add_option("--corpus", fuzz_options.corpus, "replay the failing runs kept in FOLDER first; keep new ones there")
      ->type_name("FOLDER");
  fuzz->add_option("--replay", fuzz_options.replay, "play the failing run of this corpus file instead")
      ->check(CLI::ExistingFile)
      ->excludes(runs)
      ->type_name("FILE");
  fuzz->add_flag("--print-steps", fuzz_options.print_steps, "print every run's steps before its verdict");
  fuzz->add_option("--format", fuzz_format, "report format on standard output")
      ->check(CLI::IsMember({"text", "json"}).description(""))
      ->type_name("text|json");
  fuzz->add_option("--json", fuzz_options.json_file, "write the report as JSON to this file as well")
      ->type_name("FILE");
  fuzz->add_option("--junit", fuzz_options.junit_file, "write the report as JUnit XML to this file")->type_name("FILE");
  fuzz->add_flag("--in-process", worker.in_process, "play the runs in this process, without workers, for a debugger");
  add_timeout(fuzz);
  std::vector<std::string> inspect_paths;
  InspectOptions inspect_options;
  std::string inspect_format = "text";
  CLI::App* inspect = app.add_subcommand("inspect", "read plug-in files without loading them and report each fact");
  inspect->add_option("PLUGIN", inspect_paths, "plug-in files, or folders of them")->required()->type_name("PATH");
  inspect->add_option("--manifest", inspect_options.manifest, "hold each file to its row of this deliverables.tsv")
      ->type_name("FILE.tsv");
  inspect->add_option("--machine", inspect_options.machine, "require this machine")
      ->check(CLI::IsMember({"i386", "x86-64"}).description(""))
      ->type_name("i386|x86-64");
  inspect->add_option("--format", inspect_format, "report format on standard output")
      ->check(CLI::IsMember({"text", "json", "tsv"}).description(""))
      ->type_name("text|json|tsv");
  inspect->add_option("--json", inspect_options.json_file, "write the report as JSON to this file as well")
      ->type_name("FILE");
  inspect->add_option("--junit", inspect_options.junit_file, "write the report as JUnit XML to this file")
      ->type_name("FILE");

  try {
    // A first word that is no option must name a command.
    const std::string first = argc > 1 ? argv[1] : "";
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
    for (const CLI::App* command : app.get_subcommands()) where = command->get_name() + ": ";
    std::fprintf(stderr, "blockhost: %s%s (see blockhost --help)\n", where.c_str(), e.what());
    return kUsage;
  }

  // Words split at blanks; double quotes keep a path with blanks one word.
  worker.command = SplitWords(worker_command, "\"");

  try {
    if (shape->parsed()) return ShapeCommand(shape_plugin, worker);
    if (run->parsed()) {
      if (trace->count() > 0 && !run_options.trace) run_options.trace = "";  // standard error
      run_options.worker = worker;
      return RunCommand(run_options);
    }
    if (fuzz->parsed()) {
      fuzz_options.json = fuzz_format == "json";
      fuzz_options.worker = worker;
      return FuzzCommand(fuzz_paths, fuzz_options);
    }
    if (inspect->parsed()) {
      inspect_options.json = inspect_format == "json";
      inspect_options.tsv = inspect_format == "tsv";
      return InspectCommand(inspect_paths, inspect_options);
    }
    if (list) return ListCommand();
    if (check_paths.empty()) throw Fatal{kUsage, "check: no PLUGIN given (see blockhost --help)"};
    check_options.json = check_format == "json";
    check_options.worker = worker;
    return CheckCommand(check_paths, check_options);
  } catch (const Fatal& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "blockhost: %s\n", error.message.c_str());
    return error.status;
  }
}

}  // namespace
}  // namespace vexb::blockhost

// An exception that no command expects is a fault of blockhost's own: it
// ends the program through std::terminate, which prints it.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  return vexb::blockhost::Main(argc, argv);
}
