// blockhost fuzz: for each plug-in, the runs its corpus keeps replayed
// first, a campaign of random call sequences (campaign/campaign.h) in the
// workers of `check`, and each failure found shrunk (campaign/shrink.h) to the
// fewest steps that still break the same rule, the first reported with the
// command that replays it, each kept in the corpus.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "campaign/campaign.h"
#include "campaign/shrink.h"
#include "commands/campaign_report.h"
#include "commands/command_line.h"
#include "commands/commands.h"
#include "core/text.h"
#include "fuzz/corpus.h"

namespace vexb::blockhost {
namespace {

// Its lines of the usage, and what --help says it does.
constexpr const char* kFuzzUsage =
    R"(  blockhost fuzz PLUGIN|FOLDER... [--seed S] [--runs N | --duration SECONDS] [--blocks K]
                       [--calls N] [--signature SIG] [-j N] [--shard K/N] [--corpus FOLDER]
                       [--print-steps] [--format text|json] [--json FILE] [--junit FILE]
                       [--timeout SECONDS] [--in-process]
  blockhost fuzz PLUGIN --replay FILE [--timeout SECONDS] [--in-process]
)";
constexpr const char* kFuzzHelp =
    R"(fuzz    plays random sequences of entry-point calls on K blocks of each plug-in (--blocks, default
        4) and a twin of block 0, N calls a run (--calls, default 64): Init, Cleanup, Calculate,
        CheckVariables with its own text, near misses and none, idle modes, storage moved and
        refilled by the host (ordinary values, shared values and the edges of the range), the
        host's floating-point state varied (revision 1 entered unmasked too). Every call is judged
        by what holds for any plug-in: the answers, no byte written outside the variables and the
        record's fields, no signal written, only Calculate writing the variables and only in the
        storage it is given, the instance kept, the floating-point state as the revision promises,
        every output that the plug-in's file describes written by every Calculate (the host puts a
        signalling NaN of its own into each before; a held output aside), and the twin, which gets
        block 0's calls again a few steps later, holding the same bits after each (state shared
        between blocks shows). A failure names the step, the variable and its values. Run i uses seed S+i-1 (--seed, default 1);
        the steps are a function of the seed alone, the same on every platform (--print-steps
        prints them). --runs N a plug-in (default 100), or --duration SECONDS: the time of the
        whole command, shared among its plug-ins: each campaign, once its worker has started and
        its corpus is replayed, gets an equal part of the time left, so that what one leaves goes
        to those after it; only shrinking a failure found (see below) may go past it, and a
        plug-in whose turn comes when the time is up is still loaded and reported, with no runs.
        Every run starts from the plug-in's state right after its load: the workers load it once
        and write its image's writable memory back before each run; a run that fails is played again alone in a fresh
        worker, whose verdict counts. -j N plays in N lanes (default: the number of processors),
        each a worker taking the next seeds in turn; the report is the same whatever N: the
        seeds covered, the runs a second and the lanes, and the failures in the order of their
        seeds. --shard K/N plays every Nth lot of the campaign's seeds from the Kth, as one of N
        shards (see merge). The first failing run is shrunk to the fewest steps that still break the
        same rule, printed, with the command that replays it in one process. Runs go to workers as
        checks do: a crash, an exit or a hang ends that run with its named ending and the call it
        was in (its step, and the values it read), and fuzzing goes on with the next seed; after 10
        failing runs it stops, and after a run that did not finish within --timeout, as each
        more would cost that time. Such a run is played again alone, and shrunk, with a shorter
        limit: 20 times the longest a sound run took, at least 1 s; a shrink takes at most
        --timeout once more, and says so when that ran out. --corpus FOLDER replays first every
        run kept in FOLDER for this plug-in (each must no longer fail) and keeps each new failing
        run there, shrunk, as a small text file (NAME.seedS.txt); --replay FILE plays one such file
        and reports whether it still fails.

)";

struct FuzzOptions {
  std::vector<std::string> paths;  // plug-in files, or folders of them
  std::optional<std::string> signature;
  std::uint64_t seed = 1;
  std::uint64_t runs = 100;
  std::optional<double> duration;  // seconds, instead of a number of runs
  std::uint32_t blocks = 4;
  std::uint32_t calls = 64;
  bool print_steps = false;           // every run's steps before its verdict
  unsigned jobs = 1;                  // lanes, each a worker on seeds of its own
  std::optional<std::string> corpus;  // folder of failing runs: replayed first, each new one kept
  std::optional<std::string> replay;  // a corpus file to play instead of a campaign
  std::string format = "text";        // or json, on standard output
  std::optional<std::string> json_file;
  std::optional<std::string> junit_file;
  Shard shard;  // the lots of seeds of this shard alone
  WorkerOptions worker;
};

std::string ReplayCommand(const Supervisor& supervisor, const std::string& plugin, const FuzzOptions& options,
                          std::uint64_t seed) {
  std::string command = RepeatProgram(supervisor.WorkerCommand()) + " fuzz " + Quote(plugin) + " --seed " +
                        std::to_string(seed) + " --runs 1";
  if (options.blocks != FuzzOptions().blocks) command += " --blocks " + std::to_string(options.blocks);
  if (options.calls != FuzzOptions().calls) command += " --calls " + std::to_string(options.calls);
  if (options.signature) command += " --signature " + Quote(*options.signature);
  return command + " --in-process";
}

// A corpus entry or a found run, shrunk or replayed: the text of its steps.
std::string StepsText(const std::vector<FuzzStep>& steps, const std::vector<std::uint32_t>& played,
                      const std::string& signature) {
  std::string text;
  for (std::size_t i = 0; i < played.size(); ++i)
    text += "\n    " + std::to_string(i + 1) + ": " + DescribeStep(steps[played[i]], signature, played);
  return text;
}

// The variables as the plug-in's file describes them; none where it says
// nothing.
Described FileVariables(const std::string& path) {
  const std::optional<Description> description = FileDescription(path);
  return description ? description->variables : Described();
}

// --replay FILE: the run of one corpus file played, its verdict the fuzz
// check's.
void ReplayFile(Supervisor& supervisor, const PluginOutcome& outcome, const Described& variables,
                const std::string& file, CheckOutcome& result) {
  const CorpusEntry entry = ReadCorpusFile(file);
  const RunEnd end = Replay(supervisor, outcome.signature, outcome.revision, variables, entry, file);
  const FuzzPlan plan{entry.seed, entry.blocks, entry.calls, variables};
  const std::string what =
      "seed " + std::to_string(entry.seed) + ", " + std::to_string(entry.steps.size()) + " steps of " + file;
  result.verdict = !end ? Pass(what + ": no rule broken")
                        : Fail(what + ": " + FailureText(*end) +
                               StepsText(MakeRun(plan), PlayedSteps(MakeRun(plan), entry.steps), outcome.signature));
  result.ending = end ? EndingOf(*end) : RequestEnd::kAnswered;
}

// The corpus runs of the plug-in kept in the folder, each played: how many,
// and those that still fail, in words.
struct CorpusReplayed {
  std::size_t runs = 0;
  std::vector<std::string> failing;
};
CorpusReplayed ReplayCorpus(Supervisor& supervisor, const PluginOutcome& outcome, const Described& variables,
                            const std::string& folder) {
  CorpusReplayed replayed;
  std::filesystem::create_directories(folder);
  for (const auto& [file, entry] : ReadCorpusFolder(folder)) {
    if (entry.plugin != Stem(outcome.plugin)) continue;
    ++replayed.runs;
    if (const RunEnd end = Replay(supervisor, outcome.signature, outcome.revision, variables, entry, file))
      replayed.failing.push_back(file + " (seed " + std::to_string(entry.seed) + "): " + FailureText(*end, false));
  }
  return replayed;
}

// The failures of a campaign shrunk: the first's words and steps, and with a
// corpus the text of each file kept there.
struct ShrunkFailures {
  std::string first;
  std::vector<std::string> kept;
};

// Each failure of the campaign shrunk: the first, or with a corpus every one,
// which is kept there. The fuzz check takes the first's ending and the
// command that replays it.
ShrunkFailures ShrinkFailures(Supervisor& supervisor, const PluginOutcome& outcome, const CampaignPlan& campaign,
                              const CampaignFound& found, const FuzzOptions& options, CheckOutcome& result) {
  ShrunkFailures all;
  std::string& first = all.first;
  for (std::size_t f = 0; f < found.failures.size() && (f == 0 || options.corpus); ++f) {
    const auto& [offset, failure] = found.failures[f];
    FuzzPlan plan = campaign.plan;
    plan.seed += offset;
    const std::vector<FuzzStep> steps = MakeRun(plan);
    const Shrunk shrunk =
        Shrink(supervisor, outcome.signature, outcome.revision, plan, failure, steps.size(), found.sound);
    const std::vector<std::uint32_t> keep = PlayedSteps(steps, shrunk.keep);
    if (f == 0) {
      // How the shrunk steps fail, named by their numbers in the list, and
      // what bounded the shrink.
      std::string bounds;
      if (shrunk.limit) bounds += "each try stopped after " + Seconds(*shrunk.limit) + " s";
      if (shrunk.out_of_time)
        bounds += std::string(bounds.empty() ? "" : ", and ") + "the shrink stopped when its budget of " +
                  Seconds(supervisor.Timeout()) + " s (--timeout) ran out";
      first = "run " + std::to_string(offset + 1) + ", seed " + std::to_string(plan.seed) + ": " +
              FailureText(failure) + "\n  shrunk from " + std::to_string(StepsUpTo(failure, steps.size())) + " to " +
              std::to_string(keep.size()) + " steps" + (bounds.empty() ? "" : " (" + bounds + ")") + ":";
      // How the shrunk steps fail, where the words differ from the run's.
      if (const std::string text = FailureText(shrunk.failure, false); text != FailureText(failure, false))
        first += " " + text;
      first += StepsText(steps, keep, outcome.signature);
      result.ending = EndingOf(failure);
      result.repeat = ReplayCommand(supervisor, outcome.plugin, options, plan.seed);
    }
    if (options.corpus) {
      const CorpusEntry entry{Stem(outcome.plugin),          plan.seed, plan.blocks, plan.calls, keep, Broke(failure),
                              options.signature.value_or("")};
      all.kept.push_back(CorpusText(entry));
      WriteReportFile(CorpusFile(*options.corpus, outcome.plugin, plan.seed), all.kept.back());
    }
  }
  return all;
}

// Fuzzes one plug-in; with --duration, its campaign stops at its share of
// the time left up to `deadline` among `campaigns`, it and those after it.
PluginOutcome FuzzPlugin(Supervisor& supervisor, const std::string& path, const FuzzOptions& options,
                         std::optional<Clock::time_point> deadline, std::size_t campaigns) {
  Probe probe = ProbePlugin(supervisor, path, options.signature, true);
  PluginOutcome& outcome = probe.outcome;
  if (outcome.load_status != 0) return outcome;
  CheckOutcome& result = outcome.checks.emplace_back();
  result.name = "fuzz";
  if (outcome.signature.empty()) {
    result.verdict = Fail("no signature: " + probe.no_signature);
    return outcome;
  }
  const Described variables = FileVariables(path);
  const Clock::time_point start = Clock::now();
  const auto seconds = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };

  // A corpus file given alone: its run played, its verdict the report.
  if (options.replay) {
    ReplayFile(supervisor, outcome, variables, *options.replay, result);
    result.seconds = seconds();
    return outcome;
  }

  // The corpus first: each of its runs of this plug-in must no longer fail.
  const CorpusReplayed corpus =
      options.corpus ? ReplayCorpus(supervisor, outcome, variables, *options.corpus) : CorpusReplayed{};

  CampaignPlan campaign;
  campaign.path = path;
  campaign.signature = outcome.signature;
  campaign.revision = outcome.revision;
  campaign.plan = {options.seed, options.blocks, options.calls, variables};
  campaign.runs = options.runs;
  // Its share is taken once the worker has started and the corpus is
  // replayed, which cost the same whatever the time.
  if (deadline) campaign.until = ShareOfTime(Clock::now(), *deadline, campaigns);
  campaign.lanes = options.worker.in_process ? 1u : std::max(1u, options.jobs);
  campaign.print_steps = options.print_steps;
  campaign.worker = options.worker;
  campaign.seeds = {options.shard,
                    ShardLot(options.duration ? std::nullopt : std::optional(options.runs), options.shard.count)};
  const CampaignFound found = PlayCampaign(supervisor, campaign);
  CampaignFigures figures;
  figures.seconds = seconds();
  ShrunkFailures shrunk = ShrinkFailures(supervisor, outcome, campaign, found, options, result);

  figures.runs = found.runs;
  figures.first_seed = options.seed;
  figures.last_seed = options.seed + campaign.seeds.Offset(found.runs > 0 ? found.runs - 1 : 0);
  figures.blocks = options.blocks;
  figures.calls = options.calls;
  figures.rate = figures.seconds > 0 ? double(found.runs) / figures.seconds : 0.0;
  figures.lanes = campaign.lanes;
  figures.corpus_replayed = corpus.runs;
  figures.corpus_failing = corpus.failing;
  for (const auto& [offset, failure] : found.failures) figures.failed_seeds.push_back(options.seed + offset);
  figures.first = std::move(shrunk.first);
  figures.seeds = campaign.seeds;
  figures.kept = std::move(shrunk.kept);
  ReportCampaign(figures, result);
  return outcome;
}

// Fuzzes every plug-in of options.paths, --duration the time of the whole
// command, shared among them; statuses as check's.
int FuzzCommand(const FuzzOptions& options) {
  std::optional<Clock::time_point> deadline;
  if (options.duration)
    deadline = Clock::now() + std::chrono::microseconds(static_cast<long long>(*options.duration * 1e6));
  const bool json = options.format == "json";
  const std::vector<PluginFile> files =
      FilesToReport(options.paths, PluginExtensions(), json, options.json_file, options.junit_file, "blockhost fuzz");
  std::size_t campaigns =
      std::size_t(std::count_if(files.begin(), files.end(), [](const PluginFile& file) { return !file.nothing; }));
  std::vector<PluginOutcome> outcomes;
  Supervisor supervisor(options.worker);
  for (const PluginFile& file : files) {
    outcomes.push_back(file.nothing ? NothingIn(file)
                                    : FuzzPlugin(supervisor, file.path, options, deadline, campaigns--));
    if (!json) {
      std::fputs(PluginText(outcomes.back(), files.size() > 1).c_str(), stdout);
      std::fflush(stdout);
    }
  }
  if (!json && files.size() > 1) std::fputs(OverallText(outcomes).c_str(), stdout);
  Json run = {{"--signature", options.signature ? Json(*options.signature) : Json()},
              {"--seed", options.seed},
              {"--runs", options.duration ? Json() : Json(options.runs)},
              {"--duration", options.duration ? Json(*options.duration) : Json()},
              {"--blocks", options.blocks},
              {"--calls", options.calls},
              {"--corpus", options.corpus ? Json(*options.corpus) : Json()}};
  run.update(WorkerOptionValues(options.worker));
  return FinishReport(outcomes, json, options.json_file, options.junit_file, "blockhost fuzz", "",
                      ShardField(options.shard, PathsOf(files), run));
}

}  // namespace

Command AddFuzzCommand(CLI::App& app) {
  const auto options = std::make_shared<FuzzOptions>();
  CLI::App* fuzz = app.add_subcommand("fuzz", "play random call sequences against plug-ins and shrink what fails");
  fuzz->add_option("PLUGIN", options->paths, "plug-in files, or folders of them")->required()->type_name("PATH");
  fuzz->add_option("--seed", options->seed, "the first run's seed (default 1)")->type_name("S");
  CLI::Option* runs =
      fuzz->add_option("--runs", options->runs, "runs per plug-in (default 100)")->check(kCount)->type_name("N");
  fuzz->add_option("--duration", options->duration,
                   "seconds of the whole command, shared by its plug-ins, instead of --runs")
      ->check(kPositiveSeconds)
      ->excludes(runs)
      ->type_name("SECONDS");
  fuzz->add_option("--blocks", options->blocks, "blocks besides the twin (default 4)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("K");
  fuzz->add_option("--calls", options->calls, "calls a run (default 64)")
      ->check(CLI::Range(1u, 100000u))
      ->type_name("N");
  fuzz->add_option("--signature", options->signature, "the block's StructureSignature (default: found)")
      ->check(kSignatureText)
      ->type_name("SIG");
  options->jobs = Processors();
  fuzz->add_option("-j,--jobs", options->jobs, "lanes, each a worker on seeds of its own (default: the processors)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("N");
  fuzz->add_option("--corpus", options->corpus, "replay the failing runs kept in FOLDER first; keep new ones there")
      ->type_name("FOLDER");
  CLI::Option* replay =
      fuzz->add_option("--replay", options->replay, "play the failing run of this corpus file instead")
          ->check(CLI::ExistingFile)
          ->excludes(runs)
          ->type_name("FILE");
  fuzz->add_flag("--print-steps", options->print_steps, "print every run's steps before its verdict");
  fuzz->add_option("--format", options->format, "report format on standard output")
      ->check(CLI::IsMember({"text", "json"}).description(""))
      ->type_name("text|json");
  fuzz->add_option("--json", options->json_file, "write the report as JSON to this file as well")->type_name("FILE");
  fuzz->add_option("--junit", options->junit_file, "write the report as JUnit XML to this file")->type_name("FILE");
  fuzz->add_flag("--in-process", options->worker.in_process,
                 "play the runs in this process, without workers, for a debugger");
  AddShardOption(*fuzz, options->shard);
  fuzz->get_option("--shard")->excludes(replay);
  AddWorkerOptions(*fuzz, options->worker);
  return {fuzz, [options] { return FuzzCommand(*options); }, kFuzzUsage, kFuzzHelp};
}

}  // namespace vexb::blockhost
