// A campaign of `blockhost fuzz` against one plug-in, played in workers:
// runs of consecutive seeds in lanes (-j), a worker each, which take the next
// batch of seeds in turn; each worker plays a batch from the plug-in's fresh
// state per run and answers at the first run that breaks a rule. A run that
// failed is played again alone in a fresh worker, whose verdict counts. What
// the lanes played is then merged as one lane would have found it: the
// batches taken are always the first seeds, and the failures are counted in
// the order of their seeds. A campaign shared by shards (--shard K/N, on
// other machines) is played in lots of seeds, every N-th lot by a shard, and
// the shards' lots are merged the same way (merge).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/fuzz_rules.h"
#include "core/shard.h"
#include "fuzz/corpus.h"
#include "fuzz/run.h"
#include "worker/supervisor.h"

namespace vexb::blockhost {

// A run that broke a rule in its worker: which, at which step, what was
// seen.
struct BrokenRule {
  FuzzRule rule;
  std::string detail;
  int step = 0;
};
// A run whose worker ended before it answered, or refused to play it
// (RequestEnd::kRefused); where the worker told its calls, the index of the
// step it ended in.
struct WorkerEnding {
  RequestEnd end;
  std::string detail;
  int step = -1;
};
// How a run failed.
using RunFailure = std::variant<BrokenRule, WorkerEnding>;
// How a run ended: none when it broke nothing.
using RunEnd = std::optional<RunFailure>;

// What a failure broke: the rule, or how the worker ended; what a shrunk
// run must still break, and what a corpus file keeps.
std::variant<FuzzRule, RequestEnd> Broke(const RunFailure& failure);
// What was seen; with `rule`, after the sentence of a broken rule.
std::string FailureText(const RunFailure& failure, bool rule = true);
// How the request of a failing run ended, as the report's ending says.
RequestEnd EndingOf(const RunFailure& failure);
// The steps of a run up to its failure: up to the step that broke the rule
// or in which the worker ended, or all `steps` where that is not known.
std::size_t StepsUpTo(const RunFailure& failure, std::size_t steps);

// The time limit of a run played alone once a run did not finish within
// --timeout (`timeout`): 20 times the longest that a sound run took
// (`sound`), at least 1 s, at most the timeout. A hang costs the full
// timeout once, its replays and shrinking this.
double HangLimit(double sound, double timeout);

// Plays the steps of `keep` (all when empty) of the run of plan.seed in the
// lane's worker, which tells its calls; `limit`, where given, in place of
// --timeout.
RunEnd PlayOne(Supervisor& supervisor, const std::string& signature, int revision, const FuzzPlan& plan,
               const std::vector<std::uint32_t>& keep, std::optional<double> limit = std::nullopt);
// Plays a corpus entry (read from `where`): nothing when it no longer fails,
// else how it failed. Throws Error (kBadCsv) for a step past its run's end.
RunEnd Replay(Supervisor& supervisor, const std::string& signature, int revision,
              const std::vector<DescribedVariable>& variables, const CorpusEntry& entry, const std::string& where);

// Every failing run costs a fresh worker: a plug-in that fails this often
// has said what it has to say.
inline constexpr std::uint64_t kFailuresEnough = 10;

// The seeds of a campaign shared by shards: lots of `lot` consecutive seeds,
// lot j played by the shard that takes j (Shard::Takes, every N-th from the
// K-th). A shard plays its lots in order as one sequence of its own, whose
// run r is the campaign's run Offset(r); its lanes take their batches from
// that sequence as a whole campaign's lanes take them from the campaign's,
// which is the sequence of shard 0 of 1.
struct ShardSeeds {
  Shard shard;
  std::uint64_t lot = 1;
  // The campaign's run (an offset from its first seed) that is the shard's
  // run `run`.
  std::uint64_t Offset(std::uint64_t run) const {
    if (shard.Whole()) return run;
    return ((run / lot) * shard.count + shard.index) * lot + run % lot;
  }
  // How many of the shard's runs from `run` on have consecutive seeds: up to
  // its lot's end.
  std::uint64_t Consecutive(std::uint64_t run) const { return shard.Whole() ? ~std::uint64_t(0) : lot - run % lot; }
  // How many of the campaign's first `runs` runs are the shard's.
  std::uint64_t Share(std::uint64_t runs) const {
    if (shard.Whole()) return runs;
    const std::uint64_t round = lot * shard.count, rest = runs % round, before = lot * shard.index;
    return runs / round * lot + (rest > before ? std::min(lot, rest - before) : 0);
  }
};
// The lot of a campaign of `runs` runs that `shards` share: a sixteenth of
// a shard's share, so that two shards' shares differ by that at most, and at
// most 4096 seeds, a lane's largest batch; 256 seeds for a campaign of a
// --duration (runs none), whose shards cover what they can in the time.
std::uint64_t ShardLot(const std::optional<std::uint64_t>& runs, unsigned shards);

// When the campaign of the next of `campaigns` plug-ins (it among them) that
// share the time up to `deadline` stops: an equal part of what is left at
// `now`, so that what one plug-in leaves goes to those after it, and time
// one overran is taken from theirs; `now` once the deadline has passed.
Clock::time_point ShareOfTime(Clock::time_point now, Clock::time_point deadline, std::size_t campaigns);

struct CampaignPlan {
  std::string path;  // the plug-in, which every lane but the first loads
  std::string signature;
  int revision = 0;
  FuzzPlan plan;                           // its seed the first
  std::uint64_t runs = 0;                  // runs to play, without `until`
  std::optional<Clock::time_point> until;  // when to stop instead
  unsigned lanes = 1;
  // Every run's steps printed before it is played: one lane, run by run.
  bool print_steps = false;
  WorkerOptions worker;  // for the workers of the lanes but the first
  ShardSeeds seeds;      // the runs of this shard, `runs` being the whole campaign's
};

// Runs played, `first` to first + count - 1 in a sequence of runs, and the
// failing runs among them, by their place in the sequence, each with what
// is known of it (a lane's: how it failed; merge's: the shard that found
// it).
template <class Failure>
struct Lot {
  std::uint64_t first = 0, count = 0;
  std::vector<std::pair<std::uint64_t, Failure>> failures;
};

// What lots found, as one lane would have: the runs covered (the first
// `runs` of the sequence) and, in their order, at most kFailuresEnough
// failing runs among them.
template <class Failure>
struct Found {
  std::uint64_t runs = 0;
  std::vector<std::pair<std::uint64_t, Failure>> failures;
};

// What a campaign found: its runs, and its failures by their campaign's
// offset from the first seed (plan.seed + offset is the seed); a run that
// did not finish in time is the last. A shard's runs are the first `runs`
// of its own sequence (ShardSeeds). `sound` is the longest a run that kept
// every rule took, in seconds (of a batch, its time over its runs).
struct CampaignFound : Found<RunFailure> {
  double sound = 0;
};

// The lots played, as one lane would have played them: in the order of
// their first runs, up to a gap (a lot not played: the time was up, or
// enough had failed), and up to the failure after which one lane would have
// stopped: the kFailuresEnough-th, or one that `stops` (a run that did not
// finish in time: each more would cost that time).
struct NeverStops {
  template <class Failure>
  bool operator()(const Failure&) const {
    return false;
  }
};
template <class Failure, class Stops = NeverStops>
Found<Failure> MergeLots(std::vector<Lot<Failure>> lots, Stops stops = {}) {
  std::sort(lots.begin(), lots.end(), [](const Lot<Failure>& a, const Lot<Failure>& b) { return a.first < b.first; });
  Found<Failure> found;
  bool stopped = false;
  for (Lot<Failure>& lot : lots) {
    // After a gap, or after the last failure.
    if (stopped || lot.first != found.runs) break;
    std::sort(lot.failures.begin(), lot.failures.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    found.runs += lot.count;
    for (auto& failure : lot.failures) {
      const bool last = stops(failure.second);
      found.failures.push_back(std::move(failure));
      if (found.failures.size() == kFailuresEnough || last) {
        found.runs = found.failures.back().first + 1;
        stopped = true;
        break;
      }
    }
  }
  return found;
}

// What a shard found (its runs and failures; the failures by their
// campaign's offsets, as PlayCampaign gives them) as lots of the campaign's
// runs, for MergeLots to join with the other shards': a lot for each of its
// lots of seeds that it covered, the last maybe in part. None where a
// failure lies outside what the shard covered.
template <class Failure>
std::optional<std::vector<Lot<Failure>>> ShardLots(const ShardSeeds& seeds, const Found<Failure>& found) {
  std::vector<Lot<Failure>> lots;
  for (std::uint64_t run = 0; run < found.runs; run += seeds.Consecutive(run))
    lots.push_back({seeds.Offset(run), std::min(seeds.Consecutive(run), found.runs - run), {}});
  for (const auto& failure : found.failures) {
    const auto lot = std::find_if(lots.begin(), lots.end(), [&](const Lot<Failure>& l) {
      return failure.first >= l.first && failure.first - l.first < l.count;
    });
    if (lot == lots.end()) return std::nullopt;
    lot->failures.push_back(failure);
  }
  return lots;
}

// Plays the campaign, or the shard's part of it: the first lane in
// `supervisor`, which has the plug-in loaded, every other in a worker of its
// own.
CampaignFound PlayCampaign(Supervisor& supervisor, const CampaignPlan& campaign);

}  // namespace vexb::blockhost
