// blockhost fuzz: random call sequences against any plug-in (fuzz.h), run in
// the workers of `check`; a failure is shrunk to the fewest steps that still
// break the same rule, by playing parts of the run in fresh workers.
//
// A campaign runs in lanes (-j), a worker each, which take the next batch of
// seeds in turn; each worker plays a batch from the plug-in's fresh state per
// run and answers at the first run that breaks a rule. A run that failed is
// played again alone in a fresh worker, whose verdict counts. The report is
// what one lane would have found: the batches taken are always the first
// seeds, and the failures are counted in the order of their seeds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <variant>

#include "commands/commands.h"
#include "checks/fuzz.h"
#include "host/threads.h"

namespace vexb::blockhost {
namespace {

// A run that broke a rule in its worker: which, at which step, what was
// seen.
struct BrokenRule {
  FuzzRule rule;
  std::string detail;
  int step = 0;
};
// A run whose worker ended before it answered, or refused to play it
// (RequestEnd::kRefused).
struct WorkerEnding {
  RequestEnd end;
  std::string detail;
};
// How a run failed.
using RunFailure = std::variant<BrokenRule, WorkerEnding>;
// How a run ended: none when it broke nothing.
using RunEnd = std::optional<RunFailure>;

// What a failure broke: the rule, or how the worker ended; what a shrunk
// run must still break, and what a corpus file keeps.
std::variant<FuzzRule, RequestEnd> Broke(const RunFailure& failure) {
  if (const auto* rule = std::get_if<BrokenRule>(&failure)) return rule->rule;
  return std::get<WorkerEnding>(failure).end;
}
// What was seen; with `rule`, after the sentence of a broken rule.
std::string FailureText(const RunFailure& failure, bool rule = true) {
  if (const auto* broken = std::get_if<BrokenRule>(&failure))
    return rule ? std::string(RuleText(broken->rule).sentence) + ": " + broken->detail : broken->detail;
  return std::get<WorkerEnding>(failure).detail;
}
// How the request of a failing run ended, as the report's ending says.
RequestEnd EndingOf(const RunFailure& failure) {
  const auto* ending = std::get_if<WorkerEnding>(&failure);
  return ending != nullptr ? ending->end : RequestEnd::kAnswered;
}

// A request's end: the runs the worker played (the last the one that ended
// as `end` says), or none when the worker ended before its answer.
struct BatchEnd {
  RunEnd end;
  std::uint64_t played = 0;
  bool answered = false;
};

BatchEnd PlayInWorker(Supervisor& supervisor, const std::string& signature, int revision, const FuzzPlan& plan,
                      std::uint64_t runs, const std::vector<std::uint32_t>& keep) {
  const Answer answer =
      supervisor.Ask(FuzzRequest{plan.seed, runs, plan.blocks, plan.calls, signature, revision, plan.roles, keep});
  if (!answer.answered()) return {WorkerEnding{answer.end, answer.detail}, 0, false};
  if (answer.refusal) return {WorkerEnding{RequestEnd::kRefused, answer.refusal->error}, 1, true};
  const FuzzReply reply = answer.Get<FuzzReply>();
  if (!reply.rule) return {std::nullopt, reply.runs, true};
  // A worker in which the plug-in broke a rule is not trusted again.
  supervisor.Retire();
  return {BrokenRule{*reply.rule, reply.detail, reply.step}, reply.runs, true};
}

RunEnd PlayOne(Supervisor& supervisor, const std::string& signature, int revision, const FuzzPlan& plan,
               const std::vector<std::uint32_t>& keep) {
  return PlayInWorker(supervisor, signature, revision, plan, 1, keep).end;
}

// The steps of a run up to its failure: up to the step that broke the rule,
// or all of them when the worker ended.
std::size_t StepsUpTo(const RunFailure& failure, std::size_t steps) {
  const auto* broken = std::get_if<BrokenRule>(&failure);
  return broken != nullptr ? std::size_t(broken->step) + 1 : steps;
}

// The fewest steps of the run that still fail as `failure` did: whole
// chunks left out while the same rule still breaks, then smaller chunks,
// down to single steps. Each try is a play in a worker; tries that end the
// worker cost a new one, so they are fewer.
std::vector<std::uint32_t> Shrink(Supervisor& supervisor, const std::string& signature, int revision,
                                  const FuzzPlan& plan, const RunFailure& failure, std::size_t steps) {
  std::vector<std::uint32_t> keep;
  const std::size_t last = StepsUpTo(failure, steps);
  for (std::uint32_t i = 0; i < last; ++i) keep.push_back(i);
  const bool answered = std::holds_alternative<BrokenRule>(failure);
  int tries = answered ? 400 : 60;
  for (std::size_t chunk = std::max<std::size_t>(keep.size() / 2, 1); tries > 0;) {
    bool removed = false;
    for (std::size_t start = 0; start < keep.size() && tries > 0;) {
      std::vector<std::uint32_t> candidate(keep.begin(), keep.begin() + std::ptrdiff_t(start));
      candidate.insert(candidate.end(), keep.begin() + std::ptrdiff_t(std::min(start + chunk, keep.size())),
                       keep.end());
      --tries;
      const RunEnd end = candidate.empty() ? std::nullopt : PlayOne(supervisor, signature, revision, plan, candidate);
      if (end && Broke(*end) == Broke(failure)) {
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

std::string ReplayCommand(const Supervisor& supervisor, const std::string& plugin, const FuzzOptions& options,
                          std::uint64_t seed) {
  std::string command = RepeatProgram(supervisor.WorkerCommand()) + " fuzz " + Quote(plugin) + " --seed " +
                        std::to_string(seed) + " --runs 1";
  if (options.blocks != FuzzOptions().blocks) command += " --blocks " + std::to_string(options.blocks);
  if (options.calls != FuzzOptions().calls) command += " --calls " + std::to_string(options.calls);
  if (options.signature) command += " --signature " + Quote(*options.signature);
  return command + " --in-process";
}

std::string ReadText(const std::string& path) {
  std::string text;
  if (const std::string why = ReadBytes(path, text); !why.empty()) throw Fatal{kBadCsv, path + ": " + why};
  return text;
}

// The corpus files of a folder, sorted, each read (a file that is no corpus
// file ends the command with its line).
std::vector<std::pair<std::string, CorpusEntry>> ReadCorpusFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file(error) && entry.path().extension() == ".txt") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, CorpusEntry>> entries;
  entries.reserve(files.size());
  for (const std::string& file : files) entries.emplace_back(file, ReadCorpus(ReadText(file), file));
  return entries;
}

// What a lane played: seeds first to first + count - 1 (offsets from the
// campaign's first seed), and the runs among them that failed, by offset.
struct Lot {
  std::uint64_t first = 0, count = 0;
  std::vector<std::pair<std::uint64_t, RunFailure>> failures;
};

// Every failing run costs a fresh worker: a plug-in that fails this often
// has said what it has to say.
constexpr std::uint64_t kFailuresEnough = 10;

struct Campaign {
  std::string signature;
  int revision = 0;
  FuzzPlan plan;  // its seed the first
  std::uint64_t runs = 0;
  std::optional<Clock::time_point> until;
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> failures{0};
};

// Plays the seeds of `lot` in `lane`, every one of them whatever fails.
void PlayLot(Supervisor& supervisor, Campaign& campaign, Lot& lot) {
  FuzzPlan plan = campaign.plan;
  const auto one = [&](std::uint64_t offset) {
    plan.seed = campaign.plan.seed + offset;
    return PlayOne(supervisor, campaign.signature, campaign.revision, plan, {});
  };
  const auto failed = [&](std::uint64_t offset, RunFailure failure) {
    lot.failures.emplace_back(offset, std::move(failure));
    ++campaign.failures;
  };
  for (std::uint64_t at = 0; at < lot.count;) {
    plan.seed = campaign.plan.seed + lot.first + at;
    const BatchEnd batch = PlayInWorker(supervisor, campaign.signature, campaign.revision, plan, lot.count - at, {});
    if (batch.answered && !batch.end) {
      at += std::max<std::uint64_t>(batch.played, 1);
      continue;
    }
    if (batch.answered) {
      // Played again alone, in the fresh worker that follows a failure.
      const std::uint64_t offset = lot.first + at + batch.played - 1;
      if (RunEnd end = one(offset)) failed(offset, std::move(*end));
      at += batch.played;
      continue;
    }
    // The worker ended during the batch: its runs one by one, in a fresh
    // worker, up to the one that fails, which is played again alone in the
    // fresh worker that follows (a run that did not finish in time is not:
    // it would only take that time again).
    for (; at < lot.count; ++at) {
      RunEnd end = one(lot.first + at);
      if (!end) continue;
      if (EndingOf(*end) != RequestEnd::kTimeout) end = one(lot.first + at);
      if (end) failed(lot.first + at, std::move(*end));
      ++at;
      break;
    }
  }
}

// A lane's part of a campaign: batches of seeds taken in turn until the runs
// are done, the time is up or enough runs failed. A batch grows while its
// plays are short, so that a request's cost is shared by many runs, and
// shrinks when they grow long, so that the time is kept.
void PlayLane(Supervisor& supervisor, Campaign& campaign, std::vector<Lot>& lots) {
  std::uint64_t batch = 1;
  for (;;) {
    if (campaign.failures >= kFailuresEnough) return;
    if (campaign.until && Clock::now() >= *campaign.until) return;
    Lot& lot = lots.emplace_back();
    lot.first = campaign.next.fetch_add(batch);
    if (!campaign.until && lot.first >= campaign.runs) {
      lots.pop_back();
      return;
    }
    lot.count = campaign.until ? batch : std::min(batch, campaign.runs - lot.first);
    const Clock::time_point start = Clock::now();
    PlayLot(supervisor, campaign, lot);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds < 0.05 && batch < 4096) batch *= 2;
    if (seconds > 0.2 && batch > 1) batch /= 2;
  }
}

// A corpus entry or a found run, shrunk or replayed: the text of its steps.
std::string StepsText(const std::vector<FuzzStep>& steps, const std::vector<std::uint32_t>& played,
                      const std::string& signature) {
  std::string text;
  for (std::size_t i = 0; i < played.size(); ++i)
    text += "\n    " + std::to_string(i + 1) + ": " + DescribeStep(steps[played[i]], signature);
  return text;
}

// Plays a corpus entry: nothing when it no longer fails, else what it broke.
RunEnd Replay(Supervisor& supervisor, const PluginOutcome& outcome, const std::vector<Role>& roles,
              const CorpusEntry& entry, const std::string& where) {
  const FuzzPlan plan{entry.seed, entry.blocks, entry.calls, roles};
  const std::size_t steps = MakeRun(plan).size();
  for (std::uint32_t step : entry.steps)
    if (step >= steps)
      throw Fatal{kBadCsv, where + ": step " + std::to_string(step + 1) + ": the run of seed " +
                               std::to_string(entry.seed) + " has " + std::to_string(steps) + " steps"};
  return PlayOne(supervisor, outcome.signature, outcome.revision, plan, entry.steps);
}

std::string Rate(double runs, double seconds) {
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.0f", seconds > 0 ? runs / seconds : 0.0);
  return rate;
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
  std::vector<Role> roles;
  if (const std::optional<image::Description> description = FileDescription(path))
    for (const image::DescribedVariable& variable : description->variables) roles.push_back(variable.role);
  const Clock::time_point start = Clock::now();

  // A corpus file given alone: its run played, its verdict the report.
  if (options.replay) {
    const CorpusEntry entry = ReadCorpus(ReadText(*options.replay), *options.replay);
    const RunEnd end = Replay(supervisor, outcome, roles, entry, *options.replay);
    const FuzzPlan plan{entry.seed, entry.blocks, entry.calls, roles};
    const std::string what = "seed " + std::to_string(entry.seed) + ", " + std::to_string(entry.steps.size()) +
                             " steps of " + *options.replay;
    result.verdict = !end ? Pass(what + ": no rule broken")
                          : Fail(what + ": " + FailureText(*end) +
                                 StepsText(MakeRun(plan), PlayedSteps(MakeRun(plan), entry.steps), outcome.signature));
    result.ending = end ? EndingOf(*end) : RequestEnd::kAnswered;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return outcome;
  }

  // The corpus first: each of its runs of this plug-in must no longer fail.
  std::vector<std::string> still;  // the corpus runs that still fail, in words
  std::vector<std::pair<std::string, CorpusEntry>> corpus;
  if (options.corpus) {
    std::filesystem::create_directories(*options.corpus);
    for (auto& [file, entry] : ReadCorpusFolder(*options.corpus)) {
      if (entry.plugin != Stem(path)) continue;
      const RunEnd end = Replay(supervisor, outcome, roles, entry, file);
      if (end) still.push_back(file + " (seed " + std::to_string(entry.seed) + "): " + FailureText(*end, false));
      corpus.emplace_back(file, std::move(entry));
    }
  }

  Campaign campaign;
  campaign.signature = outcome.signature;
  campaign.revision = outcome.revision;
  campaign.plan = {options.seed, options.blocks, options.calls, roles};
  campaign.runs = options.runs;
  if (options.duration)
    campaign.until = start + std::chrono::microseconds(static_cast<long long>(*options.duration * 1e6));
  const unsigned lanes = options.worker.in_process ? 1u : std::max(1u, options.jobs);
  std::vector<std::vector<Lot>> played(lanes);
  if (options.print_steps) {
    // The steps of every run as they are played: one lane, run by run.
    for (std::uint64_t run = 0; run < options.runs && campaign.failures < kFailuresEnough; ++run) {
      FuzzPlan plan = campaign.plan;
      plan.seed += run;
      const std::vector<FuzzStep> steps = MakeRun(plan);
      std::printf("run %llu, seed %llu:\n", static_cast<unsigned long long>(run) + 1,
                  static_cast<unsigned long long>(plan.seed));
      for (std::size_t i = 0; i < steps.size(); ++i)
        std::printf("  %zu: %s\n", i + 1, DescribeStep(steps[i], outcome.signature).c_str());
      Lot& lot = played[0].emplace_back();
      lot.first = run;
      lot.count = 1;
      PlayLot(supervisor, campaign, lot);
    }
  } else if (lanes == 1) {
    PlayLane(supervisor, campaign, played[0]);
  } else {
    host::RunOnThreads(lanes, [&](unsigned index) {
      // Each lane its own worker; the probe's lane is the first.
      std::optional<Supervisor> own;
      if (index != 0) own.emplace(options.worker);
      Supervisor& mine = index == 0 ? supervisor : *own;
      if (index != 0) mine.Load(path);
      PlayLane(mine, campaign, played[index]);
    });
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // As one lane: the lots in the order of their seeds, up to the failure
  // after which one lane would have stopped.
  std::vector<Lot> lots;
  for (std::vector<Lot>& list : played)
    for (Lot& lot : list) lots.push_back(std::move(lot));
  std::sort(lots.begin(), lots.end(), [](const Lot& a, const Lot& b) { return a.first < b.first; });
  std::uint64_t runs = 0;
  std::vector<std::pair<std::uint64_t, RunFailure>> failures;
  for (Lot& lot : lots) {
    if (lot.first != runs || failures.size() >= kFailuresEnough) break;  // after a gap, or after enough
    std::sort(lot.failures.begin(), lot.failures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    runs += lot.count;
    for (auto& failure : lot.failures) {
      if (failures.size() >= kFailuresEnough) break;
      failures.push_back(std::move(failure));
      if (failures.size() == kFailuresEnough) runs = failures.back().first + 1;
    }
  }

  // Each failure shrunk (the first, or every one that goes into the
  // corpus), the first printed with the command that replays it.
  std::string first_detail;
  for (std::size_t f = 0; f < failures.size() && (f == 0 || options.corpus); ++f) {
    const auto& [offset, failure] = failures[f];
    FuzzPlan plan = campaign.plan;
    plan.seed += offset;
    const std::vector<FuzzStep> steps = MakeRun(plan);
    const std::vector<std::uint32_t> keep =
        PlayedSteps(steps, Shrink(supervisor, outcome.signature, outcome.revision, plan, failure, steps.size()));
    if (f == 0) {
      first_detail = "run " + std::to_string(offset + 1) + ", seed " + std::to_string(plan.seed) + ": " +
                     FailureText(failure) + "\n  shrunk from " + std::to_string(StepsUpTo(failure, steps.size())) +
                     " to " + std::to_string(keep.size()) + " steps:" + StepsText(steps, keep, outcome.signature);
      result.ending = EndingOf(failure);
      result.repeat = ReplayCommand(supervisor, path, options, plan.seed);
    }
    if (options.corpus) {
      const CorpusEntry entry{
          Stem(path), plan.seed, plan.blocks, plan.calls, keep, Broke(failure), options.signature.value_or("")};
      const std::string file =
          (std::filesystem::path(*options.corpus) / (Stem(path) + ".seed" + std::to_string(plan.seed) + ".txt"))
              .string();
      std::ofstream out(file, std::ios::binary);
      out << CorpusText(entry);
      if (!out) throw Fatal{kUsage, file + ": cannot be written"};
    }
  }

  const std::uint64_t last = options.seed + (runs > 0 ? runs - 1 : 0);
  const std::string rate = Rate(double(runs), result.seconds);
  std::string summary = std::to_string(runs) + " runs of " + std::to_string(options.calls) + " calls on " +
                        std::to_string(options.blocks) + " blocks and a twin, seeds " + std::to_string(options.seed) +
                        " to " + std::to_string(last) + " (" + rate + " runs a second, " + std::to_string(lanes) +
                        (lanes == 1 ? " lane)" : " lanes)");
  if (!corpus.empty())
    summary += "; " + std::to_string(corpus.size()) + " corpus " + (corpus.size() == 1 ? "run" : "runs") +
               " replayed first, " + std::to_string(still.size()) + " still failing";
  result.campaign = {{"runs", runs},
                     {"first_seed", options.seed},
                     {"last_seed", runs > 0 ? Json(last) : Json()},
                     {"seconds", result.seconds},
                     {"runs_per_second", result.seconds > 0 ? double(runs) / result.seconds : 0.0},
                     {"lanes", lanes},
                     {"failed_runs", failures.size()},
                     {"corpus_replayed", corpus.size()},
                     {"corpus_failing", still.size()}};
  if (failures.empty() && still.empty()) {
    result.verdict = Pass(summary + ": no rule broken");
    return outcome;
  }
  std::string detail = summary + ": ";
  for (const std::string& text : still) detail += "corpus run " + text + "; ";
  if (!failures.empty())
    detail += std::to_string(failures.size()) + (failures.size() == 1 ? " run" : " runs") + " failed" +
              (failures.size() >= kFailuresEnough ? " (enough: fuzzing stopped)" : "") + "; the first, " + first_detail;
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
