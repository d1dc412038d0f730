// blockhost fuzz: for each plug-in, the runs its corpus keeps replayed
// first, a campaign of random call sequences (fuzz/campaign.h) in the
// workers of `check`, and each failure found shrunk (fuzz/shrink.h) to the
// fewest steps that still break the same rule, the first reported with the
// command that replays it, each kept in the corpus.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "commands/commands.h"
#include "fuzz/campaign.h"
#include "fuzz/corpus.h"
#include "fuzz/shrink.h"

namespace vexb::blockhost {
namespace {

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
    text += "\n    " + std::to_string(i + 1) + ": " + DescribeStep(steps[played[i]], signature);
  return text;
}

std::string Rate(double runs, double seconds) {
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.0f", seconds > 0 ? runs / seconds : 0.0);
  return rate;
}

// The roles of the variables as the plug-in's file describes them; none
// where it says nothing.
std::vector<Role> FileRoles(const std::string& path) {
  std::vector<Role> roles;
  if (const std::optional<image::Description> description = FileDescription(path))
    for (const image::DescribedVariable& variable : description->variables) roles.push_back(variable.role);
  return roles;
}

// --replay FILE: the run of one corpus file played, its verdict the fuzz
// check's.
void ReplayFile(Supervisor& supervisor, const PluginOutcome& outcome, const std::vector<Role>& roles,
                const std::string& file, CheckOutcome& result) {
  const CorpusEntry entry = ReadCorpusFile(file);
  const RunEnd end = Replay(supervisor, outcome.signature, outcome.revision, roles, entry, file);
  const FuzzPlan plan{entry.seed, entry.blocks, entry.calls, roles};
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
CorpusReplayed ReplayCorpus(Supervisor& supervisor, const PluginOutcome& outcome, const std::vector<Role>& roles,
                            const std::string& folder) {
  CorpusReplayed replayed;
  std::filesystem::create_directories(folder);
  for (const auto& [file, entry] : ReadCorpusFolder(folder)) {
    if (entry.plugin != Stem(outcome.plugin)) continue;
    ++replayed.runs;
    if (const RunEnd end = Replay(supervisor, outcome.signature, outcome.revision, roles, entry, file))
      replayed.failing.push_back(file + " (seed " + std::to_string(entry.seed) + "): " + FailureText(*end, false));
  }
  return replayed;
}

// Each failure of the campaign shrunk: the first, or with a corpus every one,
// which is kept there. Answers the first's words and its steps; the fuzz
// check takes its ending and the command that replays it.
std::string ShrinkFailures(Supervisor& supervisor, const PluginOutcome& outcome, const CampaignPlan& campaign,
                           const CampaignFound& found, const FuzzOptions& options, CheckOutcome& result) {
  std::string first;
  for (std::size_t f = 0; f < found.failures.size() && (f == 0 || options.corpus); ++f) {
    const auto& [offset, failure] = found.failures[f];
    FuzzPlan plan = campaign.plan;
    plan.seed += offset;
    const std::vector<FuzzStep> steps = MakeRun(plan);
    const std::vector<std::uint32_t> keep =
        PlayedSteps(steps, Shrink(supervisor, outcome.signature, outcome.revision, plan, failure, steps.size()));
    if (f == 0) {
      first = "run " + std::to_string(offset + 1) + ", seed " + std::to_string(plan.seed) + ": " +
              FailureText(failure) + "\n  shrunk from " + std::to_string(StepsUpTo(failure, steps.size())) + " to " +
              std::to_string(keep.size()) + " steps:" + StepsText(steps, keep, outcome.signature);
      result.ending = EndingOf(failure);
      result.repeat = ReplayCommand(supervisor, outcome.plugin, options, plan.seed);
    }
    if (options.corpus) {
      const CorpusEntry entry{Stem(outcome.plugin),          plan.seed, plan.blocks, plan.calls, keep, Broke(failure),
                              options.signature.value_or("")};
      WriteReportFile(CorpusFile(*options.corpus, outcome.plugin, plan.seed), CorpusText(entry));
    }
  }
  return first;
}

PluginOutcome FuzzPlugin(Supervisor& supervisor, const std::string& path, const FuzzOptions& options) {
  Probe probe = ProbePlugin(supervisor, path, options.signature, true);
  PluginOutcome& outcome = probe.outcome;
  if (outcome.load_status != 0) return outcome;
  CheckOutcome& result = outcome.checks.emplace_back();
  result.name = "fuzz";
  if (outcome.signature.empty()) {
    result.verdict = Fail("no signature: " + probe.no_signature);
    return outcome;
  }
  const std::vector<Role> roles = FileRoles(path);
  const Clock::time_point start = Clock::now();
  const auto seconds = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };

  // A corpus file given alone: its run played, its verdict the report.
  if (options.replay) {
    ReplayFile(supervisor, outcome, roles, *options.replay, result);
    result.seconds = seconds();
    return outcome;
  }

  // The corpus first: each of its runs of this plug-in must no longer fail.
  const CorpusReplayed corpus =
      options.corpus ? ReplayCorpus(supervisor, outcome, roles, *options.corpus) : CorpusReplayed{};

  CampaignPlan campaign;
  campaign.path = path;
  campaign.signature = outcome.signature;
  campaign.revision = outcome.revision;
  campaign.plan = {options.seed, options.blocks, options.calls, roles};
  campaign.runs = options.runs;
  if (options.duration)
    campaign.until = start + std::chrono::microseconds(static_cast<long long>(*options.duration * 1e6));
  campaign.lanes = options.worker.in_process ? 1u : std::max(1u, options.jobs);
  campaign.print_steps = options.print_steps;
  campaign.worker = options.worker;
  const CampaignFound found = PlayCampaign(supervisor, campaign);
  result.seconds = seconds();
  const std::string first = ShrinkFailures(supervisor, outcome, campaign, found, options, result);

  const std::uint64_t runs = found.runs, last = options.seed + (runs > 0 ? runs - 1 : 0);
  const unsigned lanes = campaign.lanes;
  std::string summary = std::to_string(runs) + " runs of " + std::to_string(options.calls) + " calls on " +
                        std::to_string(options.blocks) + " blocks and a twin, seeds " + std::to_string(options.seed) +
                        " to " + std::to_string(last) + " (" + Rate(double(runs), result.seconds) + " runs a second, " +
                        std::to_string(lanes) + (lanes == 1 ? " lane)" : " lanes)");
  if (corpus.runs > 0)
    summary += "; " + std::to_string(corpus.runs) + " corpus " + (corpus.runs == 1 ? "run" : "runs") +
               " replayed first, " + std::to_string(corpus.failing.size()) + " still failing";
  const std::size_t failed = found.failures.size();
  result.campaign = {{"runs", runs},
                     {"first_seed", options.seed},
                     {"last_seed", runs > 0 ? Json(last) : Json()},
                     {"seconds", result.seconds},
                     {"runs_per_second", result.seconds > 0 ? double(runs) / result.seconds : 0.0},
                     {"lanes", lanes},
                     {"failed_runs", failed},
                     {"corpus_replayed", corpus.runs},
                     {"corpus_failing", corpus.failing.size()}};
  if (failed == 0 && corpus.failing.empty()) {
    result.verdict = Pass(summary + ": no rule broken");
    return outcome;
  }
  std::string detail = summary + ": ";
  for (const std::string& text : corpus.failing) detail += "corpus run " + text + "; ";
  if (failed > 0)
    detail += std::to_string(failed) + (failed == 1 ? " run" : " runs") + " failed" +
              (failed >= kFailuresEnough ? " (enough: fuzzing stopped)" : "") + "; the first, " + first;
  result.verdict = Fail(detail);
  return outcome;
}

}  // namespace

int FuzzCommand(const std::vector<std::string>& paths, const FuzzOptions& options) {
  const std::vector<std::string> files = FilesToReport(paths, PluginExtensions(options.worker), options.json,
                                                       options.json_file, options.junit_file, "blockhost fuzz");
  std::vector<PluginOutcome> outcomes;
  Supervisor supervisor(options.worker);
  for (const std::string& file : files) {
    outcomes.push_back(FuzzPlugin(supervisor, file, options));
    if (!options.json) {
      std::fputs(PluginText(outcomes.back(), files.size() > 1).c_str(), stdout);
      std::fflush(stdout);
    }
  }
  if (!options.json && files.size() > 1) std::fputs(OverallText(outcomes).c_str(), stdout);
  return FinishReport(outcomes, options.json, options.json_file, options.junit_file, "blockhost fuzz");
}

}  // namespace vexb::blockhost
