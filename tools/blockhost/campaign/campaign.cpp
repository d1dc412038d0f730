#include "campaign/campaign.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "core/text.h"
#include "host/threads.h"

namespace vexb::blockhost {

std::variant<FuzzRule, RequestEnd> Broke(const RunFailure& failure) {
  if (const auto* rule = std::get_if<BrokenRule>(&failure)) return rule->rule;
  return std::get<WorkerEnding>(failure).end;
}

std::string FailureText(const RunFailure& failure, bool rule) {
  if (const auto* broken = std::get_if<BrokenRule>(&failure))
    return rule ? std::string(RuleText(broken->rule).sentence) + ": " + broken->detail : broken->detail;
  return std::get<WorkerEnding>(failure).detail;
}

RequestEnd EndingOf(const RunFailure& failure) {
  const auto* ending = std::get_if<WorkerEnding>(&failure);
  return ending != nullptr ? ending->end : RequestEnd::kAnswered;
}

std::size_t StepsUpTo(const RunFailure& failure, std::size_t steps) {
  if (const auto* broken = std::get_if<BrokenRule>(&failure)) return std::size_t(broken->step) + 1;
  const int step = std::get<WorkerEnding>(failure).step;
  return step >= 0 && std::size_t(step) < steps ? std::size_t(step) + 1 : steps;
}

double HangLimit(double sound, double timeout) { return std::min(timeout, std::max(1.0, 20 * sound)); }

namespace {

// A request's end: the runs the worker played (the last the one that ended
// as `end` says), or none when the worker ended before its answer; and its
// time.
struct BatchEnd {
  RunEnd end;
  std::uint64_t played = 0;
  bool answered = false;
  double seconds = 0;
};

// Plays `runs` runs from plan.seed in the lane's worker; with `tell`, the
// worker tells every call it makes (a lone run's cost, which a batch does
// not pay), so that one that does not come back is named.
BatchEnd PlayInWorker(Supervisor& supervisor, const std::string& signature, int revision, const FuzzPlan& plan,
                      std::uint64_t runs, const std::vector<std::uint32_t>& keep, bool tell,
                      std::optional<double> limit) {
  const Answer answer = supervisor.Ask(
      FuzzRequest{plan.seed, runs, plan.blocks, plan.calls, signature, revision, plan.variables, keep, tell}, {},
      limit);
  if (!answer.answered()) return {WorkerEnding{answer.end, answer.detail, answer.doing.step}, 0, false, answer.seconds};
  if (answer.refusal) return {WorkerEnding{RequestEnd::kRefused, answer.refusal->error}, 1, true, answer.seconds};
  const FuzzReply reply = answer.Get<FuzzReply>();
  if (!reply.rule) return {std::nullopt, reply.runs, true, answer.seconds};
  // A worker in which the plug-in broke a rule is not trusted again.
  supervisor.Retire();
  return {BrokenRule{*reply.rule, reply.detail, reply.step}, reply.runs, true, answer.seconds};
}

}  // namespace

RunEnd PlayOne(Supervisor& supervisor, const std::string& signature, int revision, const FuzzPlan& plan,
               const std::vector<std::uint32_t>& keep, std::optional<double> limit) {
  return PlayInWorker(supervisor, signature, revision, plan, 1, keep, true, limit).end;
}

RunEnd Replay(Supervisor& supervisor, const std::string& signature, int revision,
              const std::vector<DescribedVariable>& variables, const CorpusEntry& entry, const std::string& where) {
  const FuzzPlan plan{entry.seed, entry.blocks, entry.calls, variables};
  const std::size_t steps = MakeRun(plan).size();
  for (std::uint32_t step : entry.steps)
    if (step >= steps)
      throw Error(kBadCsv, where + ": step " + std::to_string(step + 1) + ": the run of seed " +
                               std::to_string(entry.seed) + " has " + std::to_string(steps) + " steps");
  return PlayOne(supervisor, signature, revision, plan, entry.steps);
}

std::uint64_t ShardLot(const std::optional<std::uint64_t>& runs, unsigned shards) {
  constexpr std::uint64_t kLargest = 4096;
  // Shards that play for a time cover different counts of runs: the lots
  // they play whole join, so smaller lots leave less of what the faster
  // ones played past the first lot that a slower one did not finish.
  if (!runs) return 256;
  const std::uint64_t parts = std::uint64_t(16) * std::max(1u, shards);
  return std::clamp<std::uint64_t>(*runs / parts + (*runs % parts != 0 ? 1 : 0), 1, kLargest);
}

Clock::time_point ShareOfTime(Clock::time_point now, Clock::time_point deadline, std::size_t campaigns) {
  if (deadline <= now) return now;
  return now + (deadline - now) / Clock::rep(std::max<std::size_t>(campaigns, 1));
}

namespace {

// What a lane played: runs of the shard's sequence (ShardSeeds; the
// campaign's own when it is whole), and how those that failed failed.
using LaneLot = Lot<RunFailure>;

constexpr std::uint64_t kNoHang = ~std::uint64_t(0);

// What the lanes share while they play.
struct Lanes {
  const CampaignPlan& campaign;
  std::atomic<std::uint64_t> next{0};        // the next run of the sequence to take
  std::atomic<std::uint64_t> failures{0};    // failing runs so far
  std::atomic<std::uint64_t> hang{kNoHang};  // the first run of the sequence found not to finish in time
  std::atomic<std::uint64_t> sound{0};       // the longest a sound run took, in microseconds

  void Hung(std::uint64_t run) {
    for (std::uint64_t was = hang; run < was && !hang.compare_exchange_weak(was, run);) {
    }
  }
  void Sound(double seconds) {
    const auto micros = static_cast<std::uint64_t>(seconds * 1e6);
    for (std::uint64_t was = sound; micros > was && !sound.compare_exchange_weak(was, micros);) {
    }
  }
  double SoundSeconds() const { return double(sound) * 1e-6; }
};

// Plays the runs of `lot` in the lane's worker, every one of them whatever
// fails, up to a run that does not finish in time (or past one found by
// another lane).
void PlayLot(Supervisor& supervisor, Lanes& lanes, LaneLot& lot) {
  const CampaignPlan& campaign = lanes.campaign;
  const ShardSeeds& seeds = campaign.seeds;
  FuzzPlan plan = campaign.plan;
  const auto one = [&](std::uint64_t run, std::optional<double> limit) {
    plan.seed = campaign.plan.seed + seeds.Offset(run);
    return PlayOne(supervisor, campaign.signature, campaign.revision, plan, {}, limit);
  };
  // Answers whether the lot goes on.
  const auto failed = [&](std::uint64_t run, RunFailure failure) {
    const bool hung = EndingOf(failure) == RequestEnd::kTimeout;
    lot.failures.emplace_back(run, std::move(failure));
    ++lanes.failures;
    if (!hung) return true;
    lanes.Hung(run);
    lot.count = run - lot.first + 1;
    return false;
  };
  for (std::uint64_t at = 0; at < lot.count;) {
    const std::uint64_t run = lot.first + at;
    // Past a run that did not finish in time, nothing counts.
    if (run > lanes.hang) {
      lot.count = at;
      return;
    }
    // A request plays consecutive seeds: up to the end of the shard's lot.
    plan.seed = campaign.plan.seed + seeds.Offset(run);
    const BatchEnd batch = PlayInWorker(supervisor, campaign.signature, campaign.revision, plan,
                                        std::min(lot.count - at, seeds.Consecutive(run)), {}, false, {});
    if (batch.answered && !batch.end) {
      lanes.Sound(batch.seconds / double(std::max<std::uint64_t>(batch.played, 1)));
      at += std::max<std::uint64_t>(batch.played, 1);
      continue;
    }
    if (batch.answered) {
      // Played again alone, in the fresh worker that follows a failure.
      const std::uint64_t failing = run + batch.played - 1;
      if (RunEnd end = one(failing, {}); end && !failed(failing, std::move(*end))) return;
      at += batch.played;
      continue;
    }
    // The worker ended during the batch: its runs one by one, in a fresh
    // worker, up to the one that fails, which is played again alone in the
    // fresh worker that follows (a run that did not finish in time is not:
    // it would only take that time again). After a batch that did not
    // finish in time, which took the whole timeout, each run alone has the
    // shorter HangLimit.
    const bool batch_hung = EndingOf(*batch.end) == RequestEnd::kTimeout;
    const std::optional<double> limit =
        batch_hung ? std::optional(HangLimit(lanes.SoundSeconds(), campaign.worker.timeout)) : std::nullopt;
    for (; at < lot.count; ++at) {
      RunEnd end = one(lot.first + at, limit);
      if (!end) continue;
      if (EndingOf(*end) != RequestEnd::kTimeout) end = one(lot.first + at, {});
      if (end && batch_hung && EndingOf(*end) == RequestEnd::kTimeout) {
        auto& ending = std::get<WorkerEnding>(*end);
        ending.detail = "its batch of runs did not finish within " + Seconds(campaign.worker.timeout) +
                        " s (--timeout); played alone, it " + ending.detail;
      }
      if (end && !failed(lot.first + at, std::move(*end))) return;
      ++at;
      break;
    }
  }
}

// A lane's part of a campaign: batches of seeds taken in turn until the runs
// are done, the time is up or enough runs failed. A batch grows while its
// plays are short, so that a request's cost is shared by many runs, and
// shrinks when they grow long, so that the time is kept.
void PlayLane(Supervisor& supervisor, Lanes& lanes, std::vector<LaneLot>& lots) {
  const CampaignPlan& campaign = lanes.campaign;
  const std::uint64_t runs = campaign.seeds.Share(campaign.runs);
  std::uint64_t batch = 1;
  for (;;) {
    if (lanes.failures >= kFailuresEnough || lanes.hang != kNoHang) return;
    if (campaign.until && Clock::now() >= *campaign.until) return;
    LaneLot& lot = lots.emplace_back();
    lot.first = lanes.next.fetch_add(batch);
    if (!campaign.until && lot.first >= runs) {
      lots.pop_back();
      return;
    }
    lot.count = campaign.until ? batch : std::min(batch, runs - lot.first);
    const Clock::time_point start = Clock::now();
    PlayLot(supervisor, lanes, lot);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds < 0.05 && batch < 4096) batch *= 2;
    if (seconds > 0.2 && batch > 1) batch /= 2;
  }
}

// The steps of every run printed as it is played: one lane, run by run.
void PlayPrinted(Supervisor& supervisor, Lanes& lanes, std::vector<LaneLot>& lots) {
  const CampaignPlan& campaign = lanes.campaign;
  const std::uint64_t runs = campaign.seeds.Share(campaign.runs);
  for (std::uint64_t run = 0; run < runs && lanes.failures < kFailuresEnough && lanes.hang == kNoHang; ++run) {
    FuzzPlan plan = campaign.plan;
    const std::uint64_t offset = campaign.seeds.Offset(run);
    plan.seed += offset;
    const std::vector<FuzzStep> steps = MakeRun(plan);
    std::printf("run %llu, seed %llu:\n", static_cast<unsigned long long>(offset) + 1,
                static_cast<unsigned long long>(plan.seed));
    for (std::size_t i = 0; i < steps.size(); ++i)
      std::printf("  %zu: %s\n", i + 1, DescribeStep(steps[i], campaign.signature).c_str());
    LaneLot& lot = lots.emplace_back();
    lot.first = run;
    lot.count = 1;
    PlayLot(supervisor, lanes, lot);
  }
}

}  // namespace

CampaignFound PlayCampaign(Supervisor& supervisor, const CampaignPlan& campaign) {
  Lanes lanes{campaign};
  const unsigned count = std::max(1u, campaign.lanes);
  std::vector<std::vector<LaneLot>> played(count);
  if (campaign.print_steps) {
    PlayPrinted(supervisor, lanes, played[0]);
  } else if (count == 1) {
    PlayLane(supervisor, lanes, played[0]);
  } else {
    host::RunOnThreads(count, [&](unsigned index) {
      // Each lane its own worker; the probe's lane is the first.
      std::optional<Supervisor> own;
      if (index != 0) own.emplace(campaign.worker);
      Supervisor& mine = index == 0 ? supervisor : *own;
      if (index != 0) mine.Load(campaign.path);
      PlayLane(mine, lanes, played[index]);
    });
  }
  // What the lanes played, as one lane: the shard's sequence merged, its
  // failures then placed in the campaign.
  std::vector<LaneLot> lots;
  for (std::vector<LaneLot>& list : played)
    for (LaneLot& lot : list) lots.push_back(std::move(lot));
  CampaignFound found{
      MergeLots(std::move(lots), [](const RunFailure& failure) { return EndingOf(failure) == RequestEnd::kTimeout; })};
  for (auto& failure : found.failures) failure.first = campaign.seeds.Offset(failure.first);
  found.sound = lanes.SoundSeconds();
  return found;
}

}  // namespace vexb::blockhost
