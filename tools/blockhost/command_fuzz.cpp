// blockhost fuzz: random call sequences against any plug-in (fuzz.h), run in
// the workers of `check`; a failure is shrunk to the fewest steps that still
// break the same rule, by playing parts of the run in fresh workers.
#include <chrono>
#include <cstdio>

#include "commands.h"
#include "fuzz.h"

namespace vexb::blockhost {
namespace {

// How a run ended: the rule it broke, or how its worker ended; empty when
// it broke nothing.
struct RunEnd {
  std::string rule;    // a rule, or an ending ("died", "exited", "timeout", ...)
  std::string detail;  // what was seen
  int step = -1;       // the step that broke the rule, when known
};

RunEnd PlayInWorker(Lane& lane, const std::string& signature, int revision, const FuzzPlan& plan,
                    const std::vector<std::uint32_t>& keep) {
  Json request = {{"op", "fuzz"},           {"seed", plan.seed},    {"blocks", plan.blocks}, {"calls", plan.calls},
                  {"signature", signature}, {"revision", revision}, {"keep", keep},          {"roles", plan.roles}};
  const Answer answer = lane.Ask(request);
  if (!answer.answered()) return {EndingName(answer.ending), answer.detail, -1};
  if (answer.value.contains("error")) return {"error", answer.value.value("error", ""), -1};
  RunEnd end{answer.value.value("rule", ""), answer.value.value("detail", ""), answer.value.value("step", -1)};
  // A worker in which the plug-in broke a rule is not trusted again.
  if (!end.rule.empty()) lane.Retire();
  return end;
}

// The fewest steps of the run that still end as `end` did: whole chunks
// left out while the same rule still breaks, then smaller chunks, down to
// single steps. Each try is a play in a worker; tries that end the worker
// cost a new one, so they are fewer.
std::vector<std::uint32_t> Shrink(Lane& lane, const std::string& signature, int revision, const FuzzPlan& plan,
                                  const RunEnd& end, std::size_t steps) {
  std::vector<std::uint32_t> keep;
  const std::size_t last = end.step >= 0 ? std::size_t(end.step) + 1 : steps;
  for (std::uint32_t i = 0; i < last; ++i) keep.push_back(i);
  const bool answered = end.step >= 0;
  int tries = answered ? 400 : 60;
  for (std::size_t chunk = std::max<std::size_t>(keep.size() / 2, 1); tries > 0;) {
    bool removed = false;
    for (std::size_t start = 0; start < keep.size() && tries > 0;) {
      std::vector<std::uint32_t> candidate(keep.begin(), keep.begin() + std::ptrdiff_t(start));
      candidate.insert(candidate.end(), keep.begin() + std::ptrdiff_t(std::min(start + chunk, keep.size())),
                       keep.end());
      --tries;
      if (!candidate.empty() && PlayInWorker(lane, signature, revision, plan, candidate).rule == end.rule) {
        keep = std::move(candidate);
        removed = true;
      } else {
        start += chunk;
      }
    }
    // A sweep that removed nothing halves the chunks; one that did goes
    // again, since a removal can make others possible.
    if (!removed) {
      if (chunk == 1) break;
      chunk /= 2;
    }
  }
  return keep;
}

std::string ReplayCommand(const Lane& lane, const std::string& plugin, const FuzzOptions& options, std::uint64_t seed) {
  std::string command =
      RepeatProgram(lane.WorkerCommand()) + " fuzz " + Quote(plugin) + " --seed " + std::to_string(seed) + " --runs 1";
  if (options.blocks != FuzzOptions().blocks) command += " --blocks " + std::to_string(options.blocks);
  if (options.calls != FuzzOptions().calls) command += " --calls " + std::to_string(options.calls);
  if (options.signature) command += " --signature " + Quote(*options.signature);
  return command + " --in-process";
}

PluginOutcome FuzzPlugin(Lane& lane, const std::string& path, const FuzzOptions& options) {
  Probe probe = ProbePlugin(lane, path, options.signature, true);
  PluginOutcome& outcome = probe.outcome;
  if (outcome.load_status != 0) return outcome;
  CheckOutcome& result = outcome.checks.emplace_back();
  result.name = "fuzz";
  if (outcome.signature.empty()) {
    result.verdict = Fail("no signature: " + probe.no_signature);
    return outcome;
  }
  // Every failing run costs a fresh worker: a plug-in that fails this
  // often has said what it has to say.
  constexpr std::uint64_t kFailuresEnough = 10;
  std::vector<std::string> roles;
  if (const std::optional<image::Description> description = FileDescription(path))
    for (const image::DescribedVariable& variable : description->variables) roles.push_back(variable.role);
  const Clock::time_point start = Clock::now();
  std::uint64_t runs = 0, failures = 0;
  for (;; ++runs) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (options.duration ? seconds >= *options.duration : runs >= options.runs) break;
    if (failures >= kFailuresEnough) break;
    const FuzzPlan plan{options.seed + runs, options.blocks, options.calls, roles};
    if (options.print_steps) {
      const std::vector<FuzzStep> steps = MakeRun(plan);
      std::printf("run %llu, seed %llu:\n", static_cast<unsigned long long>(runs + 1),
                  static_cast<unsigned long long>(plan.seed));
      for (std::size_t i = 0; i < steps.size(); ++i)
        std::printf("  %zu: %s\n", i + 1, DescribeStep(steps[i], outcome.signature).c_str());
    }
    const RunEnd end = PlayInWorker(lane, outcome.signature, outcome.revision, plan, {});
    if (end.rule.empty()) continue;
    if (++failures > 1) continue;
    // The first failure: shrunk, printed, and the command that replays it.
    const std::size_t played = MakeRun(plan).size();
    const std::vector<FuzzStep> steps = MakeRun(plan);
    const std::vector<std::uint32_t> keep =
        PlayedSteps(steps, Shrink(lane, outcome.signature, outcome.revision, plan, end, played));
    const std::string what = end.step >= 0 ? end.rule + ": " + end.detail : end.detail;
    std::string detail = "run " + std::to_string(runs + 1) + ", seed " + std::to_string(plan.seed) + ": " + what +
                         "\n  shrunk from " + std::to_string(end.step >= 0 ? std::size_t(end.step) + 1 : played) +
                         " to " + std::to_string(keep.size()) + " steps:";
    for (std::size_t i = 0; i < keep.size(); ++i)
      detail += "\n    " + std::to_string(i + 1) + ": " + DescribeStep(steps[keep[i]], outcome.signature);
    result.verdict = Fail(detail);
    result.ending = end.step >= 0 ? "answered" : end.rule;
    result.repeat = ReplayCommand(lane, path, options, plan.seed);
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.0f runs a second", result.seconds > 0 ? double(runs) / result.seconds : 0.0);
  const std::string summary = std::to_string(runs) + " runs of " + std::to_string(options.calls) + " calls on " +
                              std::to_string(options.blocks) + " blocks and a twin, seeds " +
                              std::to_string(options.seed) + " to " + std::to_string(options.seed + runs - 1) + " (" +
                              rate + ")";
  if (failures == 0) {
    result.verdict = Pass(summary + ": no rule broken");
  } else {
    result.verdict.detail = summary + ": " + std::to_string(failures) + (failures == 1 ? " run" : " runs") + " failed" +
                            (failures >= kFailuresEnough ? " (enough: fuzzing stopped)" : "") + "; the first, " +
                            result.verdict.detail;
  }
  return outcome;
}

}  // namespace

int FuzzCommand(const std::vector<std::string>& paths, const FuzzOptions& options) {
  const std::vector<std::string> files = FilesToReport(paths, PluginExtensions(options.worker), options.json,
                                                       options.json_file, options.junit_file, "blockhost fuzz");
  std::vector<PluginOutcome> outcomes;
  Lane lane(options.worker);
  for (const std::string& file : files) {
    outcomes.push_back(FuzzPlugin(lane, file, options));
    if (!options.json) {
      std::fputs(PluginText(outcomes.back(), files.size() > 1).c_str(), stdout);
      std::fflush(stdout);
    }
  }
  if (!options.json && files.size() > 1) std::fputs(OverallText(outcomes).c_str(), stdout);
  return FinishReport(outcomes, options.json, options.json_file, options.junit_file, "blockhost fuzz");
}

}  // namespace vexb::blockhost
