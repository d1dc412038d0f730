// A campaign of `blockhost fuzz` against one plug-in, played in workers:
// runs of consecutive seeds in lanes (-j), a worker each, which take the next
// batch of seeds in turn; each worker plays a batch from the plug-in's fresh
// state per run and answers at the first run that breaks a rule. A run that
// failed is played again alone in a fresh worker, whose verdict counts. What
// the lanes played is then merged as one lane would have found it: the
// batches taken are always the first seeds, and the failures are counted in
// the order of their seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz/corpus.h"
#include "fuzz/rules.h"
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
// else how it failed. Throws Fatal (kBadCsv) for a step past its run's end.
RunEnd Replay(Supervisor& supervisor, const std::string& signature, int revision,
              const std::vector<image::DescribedVariable>& variables, const CorpusEntry& entry,
              const std::string& where);

// Every failing run costs a fresh worker: a plug-in that fails this often
// has said what it has to say.
inline constexpr std::uint64_t kFailuresEnough = 10;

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
};

// What a campaign found, as one lane would have: the runs covered (seeds
// plan.seed to plan.seed + runs - 1) and, by offset from the first seed in
// the order of their seeds, at most kFailuresEnough failing runs among them;
// a run that did not finish in time is the last (each more would cost a
// timeout). `sound` is the longest a run that kept every rule took, in
// seconds (of a batch, its time over its runs).
struct CampaignFound {
  std::uint64_t runs = 0;
  std::vector<std::pair<std::uint64_t, RunFailure>> failures;
  double sound = 0;
};

// Plays the campaign: the first lane in `supervisor`, which has the plug-in
// loaded, every other in a worker of its own.
CampaignFound PlayCampaign(Supervisor& supervisor, const CampaignPlan& campaign);

}  // namespace vexb::blockhost
