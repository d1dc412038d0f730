// blockhost check: what a host integrator verifies before trusting a plug-in.
// Plug-ins are checked in lanes (-j), each lane a worker at a time; the report
// keeps the order of the plug-ins whatever the number of lanes.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "checks/checks.h"
#include "commands/command_line.h"
#include "commands/commands.h"
#include "core/text.h"
#include "host/threads.h"
#include "report/html.h"

namespace vexb::blockhost {

namespace {

// Its lines of the usage, and what --help says it does.
constexpr const char* kCheckUsage =
    R"(  blockhost check PLUGIN|FOLDER... [--signature SIG] [--only NAME,...] [--skip NAME,...]
                       [--format text|json] [--json FILE] [--junit FILE] [--html FILE]
                       [--references FOLDER] [--timeout SECONDS] [-j N] [--shard K/N]
                       [--in-process]
  blockhost check --list
)";
constexpr const char* kCheckHelp =
    R"(check   runs the contract checks on every plug-in given (a folder: every plug-in file in it) and
        prints PASS, FAIL or SKIP per check and one summary line per plug-in. A check fails when
        the plug-in breaks the contract, and also when it dies (signal or exception), ends the
        worker process itself (whatever the status), does not finish within --timeout, or the
        worker sends nothing readable; the other checks still run, in a fresh worker. A worker
        goes on from check to check and plug-in to plug-in while all is well. Every FAIL line ends
        with the command that repeats just that check in one process (--in-process, for a
        debugger: there a crash ends blockhost). What the plug-in printed is reported with the
        check; what a worker wrote before it was ready (wine making its prefix) is not. A check
        that --skip names is reported as skipped, "not selected". threads is skipped where a
        worker of its own, holding no plug-in, cannot start a second thread (32-bit wine under
        qemu-i386), and says so. -j N checks N plug-ins at once (default: the number of processors);
        the report keeps their order. --shard K/N checks every Nth plug-in of the list from the Kth,
        as one of N shards (see merge). --list names the checks. --format json writes the whole
        report as JSON instead of text; --json FILE writes it to FILE as well; --junit FILE writes
        it as JUnit XML (a testsuite per plug-in, with the loader and platform of its worker as
        properties, a testcase per check, whose time includes the start of the worker it waited for;
        a check that the plug-in cut short is an error, one it failed a failure). The JSON and JUnit
        files are written whenever asked for, with the reason when no check ran (status 12). --html
        FILE writes one self-contained HTML page (no script, nothing fetched): a section per plug-in
        with its checks, endings, output and repeat commands, and with --references its reference
        run drawn as run --plot draws it.
        --references FOLDER: the reference check runs NAME.input.csv (the
        inputs, as for --input) and compares with NAME.csv (as for --reference), where NAME is
        the plug-in's file name without its extension, or without a trailing _r<digits> too; the
        two files in FOLDER or in its subfolder NAME (FOLDER/NAME/NAME.csv).

)";

struct CheckOptions {
  std::vector<std::string> paths;         // plug-in files, or folders of them
  bool list = false;                      // --list: name the checks instead
  std::optional<std::string> signature;   // given, instead of the one found
  std::vector<std::string> only;          // run these checks alone
  std::vector<std::string> skip;          // and none of these
  std::optional<std::string> references;  // folder of reference runs
  std::string format = "text";            // or json, on standard output
  std::optional<std::string> json_file;   // the JSON report into this file as well
  std::optional<std::string> junit_file;  // JUnit XML into this file
  unsigned jobs = 1;                      // plug-ins checked at once
  Shard shard;                            // the plug-ins of this shard alone
  std::optional<std::string> html_file;   // the report as one HTML page into this file
  WorkerOptions worker;
};

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The checks that --only names (all without it): those --skip names are
// reported as skipped, the others run.
bool Reported(const CheckOptions& options, const std::string& name) {
  return options.only.empty() || Listed(options.only, name);
}

}  // namespace

namespace {

// The command that runs just this check, in one process, for a debugger.
std::string RepeatCommand(const Supervisor& supervisor, const std::string& plugin, const Check& check,
                          const CheckOptions& options) {
  std::string command =
      RepeatProgram(supervisor.WorkerCommand()) + " check " + Quote(plugin) + " --only " + check.name + " --in-process";
  if (options.signature) command += " --signature " + Quote(*options.signature);
  if (options.references && check.uses_references) command += " --references " + Quote(*options.references);
  return command;
}

}  // namespace

namespace {

PluginOutcome CheckPlugin(Supervisor& supervisor, const std::string& path, const CheckOptions& options,
                          const std::vector<const Check*>& selected) {
  const bool revision_needed = std::any_of(selected.begin(), selected.end(), [&](const Check* check) {
    return check->needs_revision && !Listed(options.skip, check->name);
  });
  // A check's time counts from the end of the one before: the first check
  // that a worker's start, the load and the probes kept waiting has their
  // time too, so that the times add up to the run's.
  Clock::time_point since = Clock::now();
  Probe probe = ProbePlugin(supervisor, path, options.signature, revision_needed);
  PluginOutcome& outcome = probe.outcome;
  // No worker here can load it: every check is an error that says why.
  if (outcome.load_status == kNoWorker)
    for (const Check* check : selected)
      outcome.checks.push_back({check->name, Fail(outcome.load_error), RequestEnd::kNoWorker, "", "", 0, {}, {}});
  if (outcome.load_status != 0) return outcome;
  const bool given = options.signature.has_value();
  std::string& no_signature = probe.no_signature;
  const std::string& no_revision = probe.no_revision;

  // What the file says of its variables, for the checks that hold the
  // plug-in to it.
  std::vector<DescribedVariable> variables;
  if (const std::optional<Description> description = FileDescription(path)) variables = description->variables;

  for (const Check* check : selected) {
    CheckOutcome& result = outcome.checks.emplace_back();
    result.name = check->name;
    if (Listed(options.skip, check->name)) {
      result.verdict = Skip("not selected (--skip)");
    } else if (check->needs_signature && outcome.signature.empty()) {
      result.verdict = check->judges_signature ? Fail(no_signature) : Skip("no signature: " + no_signature);
    } else if (check->needs_revision && !no_revision.empty()) {
      result.verdict = Skip(no_revision);
    } else if (std::optional<std::string> refusal; check->needs_threads && (refusal = supervisor.ThreadsRefusal())) {
      result.verdict = Skip(*refusal);
    } else {
      const Answer answer = supervisor.Ask(
          CheckRequest{check->name, outcome.signature, given, outcome.revision, options.references, variables});
      const Clock::time_point now = Clock::now();
      result.seconds = std::chrono::duration<double>(now - since).count();
      since = now;
      result.output = answer.output;
      result.ending = answer.end;
      if (!answer.answered()) {
        result.verdict = Fail(answer.detail);
      } else if (answer.refusal) {
        result.verdict = Fail(answer.refusal->error);
      } else {
        const CheckReply reply = answer.Get<CheckReply>();
        result.verdict = {reply.result, reply.detail};
      }
      // A plug-in shows no message and writes no log: output fails a check
      // that it passed otherwise. What it printed while it was loaded goes
      // to the binding check.
      const std::string& printed = check->calls_plugin ? result.output : probe.load_printed;
      if (result.verdict.result == Result::kPass && !printed.empty())
        result.verdict = Fail(result.verdict.detail + "; but it printed " + std::to_string(printed.size()) +
                              " bytes, where a plug-in shows no message and writes no log");
      // A plug-in that failed a check may have left its process unsound.
      if (result.verdict.result == Result::kFail && check->calls_plugin) supervisor.Retire();
      // A given signature that the plug-in refuses is no signature of it.
      if (check->judges_signature && given && answer.answered() && result.verdict.result == Result::kFail) {
        no_signature = result.verdict.detail;
        outcome.signature.clear();
      }
    }
    if (result.verdict.result == Result::kFail) result.repeat = RepeatCommand(supervisor, path, *check, options);
  }
  return outcome;
}

}  // namespace

namespace {

// check --list: every check's name and what it verifies.
int ListCommand() {
  for (const Check& check : Checks()) {
    std::printf("%-17s %s", check.name, check.verifies);
    if (*check.skipped_when != '\0') std::printf(" (skipped: %s)", check.skipped_when);
    std::printf("\n");
  }
  return kOk;
}

}  // namespace

namespace {

// Checks every plug-in of options.paths (plug-in files, or folders whose
// plug-ins are all checked) and reports. Answers kOk when every plug-in
// passed, else the worst status of those that could not be loaded
// (kMissingFile, kNotLoadable, kNoEntryPoint, ...: Worst), else
// kCheckFailed.
int CheckCommand(const CheckOptions& options) {
  const std::string title = "blockhost check";
  const bool json = options.format == "json";
  const std::vector<PluginFile> all =
      FilesToReport(options.paths, PluginExtensions(), json, options.json_file, options.junit_file, title);
  // A shard checks every N-th plug-in of the list from the K-th.
  const std::vector<PluginFile> files = options.shard.Of(all);
  std::vector<const Check*> selected;
  for (const Check& check : Checks())
    if (Reported(options, check.name)) selected.push_back(&check);
  if (std::all_of(selected.begin(), selected.end(),
                  [&](const Check* check) { return Listed(options.skip, check->name); })) {
    const Error nothing(kNothingChecked, "check: --only and --skip leave no check to run");
    FinishReport({}, json, options.json_file, options.junit_file, title, nothing.what());
    throw nothing;
  }

  const std::size_t count = files.size();
  std::vector<PluginOutcome> outcomes(count);
  std::vector<std::string> plots(count);  // each plug-in's reference run, for the HTML page
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[count]);
  for (std::size_t i = 0; i < count; ++i) done[i] = false;
  std::atomic<std::size_t> next{0};
  std::size_t printed = 0;
  SpinLock printing;
  // Each plug-in's text as soon as it and every one before it are done.
  const auto print_ready = [&] {
    printing.lock();
    for (; printed < count && done[printed]; ++printed)
      if (!json) {
        std::fputs(PluginText(outcomes[printed], count > 1).c_str(), stdout);
        std::fflush(stdout);
      }
    printing.unlock();
  };
  const unsigned lanes = options.worker.in_process ? 1u : unsigned(std::min<std::size_t>(options.jobs, count));
  const auto lane_work = [&](unsigned) {
    Supervisor supervisor(options.worker);
    for (std::size_t i; (i = next++) < count;) {
      outcomes[i] = files[i].nothing ? NothingIn(files[i]) : CheckPlugin(supervisor, files[i].path, options, selected);
      if (options.html_file && options.references)
        plots[i] = ReferencePlot(supervisor, outcomes[i], *options.references);
      done[i] = true;
      print_ready();
    }
  };
  if (lanes == 1) {
    lane_work(0);
  } else {
    host::RunOnThreads(lanes, lane_work);
  }
  if (!json && count > 1) std::fputs(OverallText(outcomes).c_str(), stdout);
  if (!json && count == 0)
    std::printf("shard %s: none of the %zu plug-ins is this shard's\n", options.shard.Text().c_str(), all.size());
  if (options.html_file) WriteReportFile(*options.html_file, HtmlReport(outcomes, plots, title));
  Json run = {{"--signature", options.signature ? Json(*options.signature) : Json()},
              {"--only", options.only},
              {"--skip", options.skip},
              {"--references", options.references ? Json(*options.references) : Json()}};
  run.update(WorkerOptionValues(options.worker));
  return FinishReport(outcomes, json, options.json_file, options.junit_file, title, "",
                      ShardField(options.shard, PathsOf(all), run));
}

}  // namespace

Command AddCheckCommand(CLI::App& app) {
  const auto options = std::make_shared<CheckOptions>();
  std::vector<std::string> names;
  for (const Check& check : Checks()) names.push_back(check.name);
  options->jobs = Processors();
  CLI::App* check = app.add_subcommand("check", "run the contract checks on plug-ins");
  check->add_option("PLUGIN", options->paths, "plug-in files, or folders of them")->type_name("PATH");
  check->add_flag("--list", options->list, "name the checks and what each verifies");
  check->add_option("--signature", options->signature, "the block's StructureSignature (default: found)")
      ->check(kSignatureText)
      ->type_name("SIG");
  check->add_option("--only", options->only, "run only these checks (comma-separated, repeatable)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::IsMember(names))
      ->type_name("NAME,...");
  check->add_option("--skip", options->skip, "leave out these checks (comma-separated, repeatable)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check(CLI::IsMember(names))
      ->type_name("NAME,...");
  check->add_option("--format", options->format, "report format on standard output")
      ->check(CLI::IsMember({"text", "json"}).description(""))
      ->type_name("text|json");
  check->add_option("--json", options->json_file, "write the report as JSON to this file as well")->type_name("FILE");
  check->add_option("--references", options->references, "folder of reference runs for the reference check")
      ->check(CLI::ExistingDirectory)
      ->type_name("FOLDER");
  check->add_option("--junit", options->junit_file, "write the report as JUnit XML to this file")->type_name("FILE");
  check->add_option("--html", options->html_file, "write the report as one HTML page to this file")->type_name("FILE");
  check->add_option("-j,--jobs", options->jobs, "check N plug-ins at once (default: the processors)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("N");
  check->add_flag("--in-process", options->worker.in_process,
                  "run the checks in this process, without workers, for a debugger");
  AddShardOption(*check, options->shard);
  AddWorkerOptions(*check, options->worker);
  const auto start = [options] {
    if (options->list) return ListCommand();
    if (options->paths.empty()) throw Error(kUsage, "check: no PLUGIN given (see blockhost --help)");
    return CheckCommand(*options);
  };
  return {check, start, kCheckUsage, kCheckHelp};
}

}  // namespace vexb::blockhost
