// merge's part for fuzz: the shards' campaigns of one plug-in joined into the
// report that one run of the whole campaign would have written.
#include <algorithm>
#include <filesystem>

#include "commands/campaign_report.h"
#include "commands/commands.h"
#include "fuzz/corpus.h"

namespace vexb::blockhost {
namespace {

// Each shard's figures, its place among them; throws Error (kUsage) where
// the shards played different campaigns.
std::vector<CampaignFigures> ShardFigures(const std::vector<PluginOutcome>& shards) {
  const unsigned count = unsigned(shards.size());
  std::vector<CampaignFigures> figures;
  for (unsigned k = 0; k < count; ++k) figures.push_back(FiguresOf(shards[k].checks[0], Shard{k, count}));
  const CampaignFigures& some = figures[0];
  for (const CampaignFigures& f : figures)
    if (f.first_seed != some.first_seed || f.blocks != some.blocks || f.calls != some.calls ||
        f.seeds.lot != some.seeds.lot)
      throw Error(kUsage, shards[0].plugin +
                              ": the shards played different campaigns (another --seed, --blocks, --calls or --runs)");
  return figures;
}

// The lots each shard covered, every failure in its lot (by its offset from
// the first seed, with the shard that found it), merged as the lanes of one
// run are: the seeds covered from the first on, up to the failure after
// which one run stops. Throws Error (kBadCsv) for a failing seed that its
// shard did not play.
Found<unsigned> MergedRuns(const std::vector<PluginOutcome>& shards, const std::vector<CampaignFigures>& figures) {
  const unsigned count = unsigned(shards.size());
  std::vector<Lot<unsigned>> lots;
  for (unsigned k = 0; k < count; ++k) {
    const CampaignFigures& f = figures[k];
    Found<unsigned> own{f.runs, {}};
    for (std::uint64_t seed : f.failed_seeds) own.failures.emplace_back(seed - f.first_seed, k);
    std::optional<std::vector<Lot<unsigned>>> covered = ShardLots(f.seeds, own);
    if (!covered || std::any_of(f.failed_seeds.begin(), f.failed_seeds.end(),
                                [&](std::uint64_t seed) { return seed < f.first_seed; }))
      throw Error(kBadCsv, shards[k].plugin + ": shard " + Shard{k, count}.Text() +
                               " reports a failing seed that it did not play");
    for (Lot<unsigned>& lot : *covered) lots.push_back(std::move(lot));
  }
  // A shard stops at a run that did not finish in time and covers nothing
  // after it: the gap ends the merge there, but for a hang in the last run
  // of a lot, whose next lot is another shard's.
  return MergeLots(std::move(lots));
}

// The figures of the runs merged: the shards' time (the longest), rate and
// lanes (their sums), and the corpus as the shard that saw most of it fail.
CampaignFigures MergedFigures(const std::vector<CampaignFigures>& figures, const Found<unsigned>& found) {
  const CampaignFigures& some = figures[0];
  CampaignFigures merged;
  merged.runs = found.runs;
  merged.first_seed = some.first_seed;
  merged.last_seed = some.first_seed + (found.runs > 0 ? found.runs - 1 : 0);
  merged.blocks = some.blocks;
  merged.calls = some.calls;
  merged.lanes = 0;
  for (const CampaignFigures& f : figures) {
    merged.seconds = std::max(merged.seconds, f.seconds);
    merged.rate += f.rate;
    merged.lanes += f.lanes;
  }
  // Every shard replayed the whole corpus: where they saw it differently
  // (a plug-in that fails now and then), the most failing runs are told.
  const CampaignFigures& replayed = *std::max_element(figures.begin(), figures.end(), [](const auto& a, const auto& b) {
    return a.corpus_failing.size() < b.corpus_failing.size();
  });
  merged.corpus_replayed = replayed.corpus_replayed;
  merged.corpus_failing = replayed.corpus_failing;
  for (const auto& failure : found.failures) merged.failed_seeds.push_back(some.first_seed + failure.first);
  if (!found.failures.empty()) merged.first = figures[found.failures[0].second].first;
  return merged;
}

// Writes the corpus files one run would have written into `corpus`: those
// of its failures, as the shards that found them kept them; throws Error
// (kUsage) where a shard kept none.
void WriteMergedCorpus(const std::vector<PluginOutcome>& shards, const std::vector<CampaignFigures>& figures,
                       const Found<unsigned>& found, const std::string& corpus) {
  const unsigned count = unsigned(shards.size());
  for (const auto& [offset, k] : found.failures) {
    const CampaignFigures& f = figures[k];
    const std::uint64_t seed = f.first_seed + offset;
    const std::size_t at =
        std::size_t(std::find(f.failed_seeds.begin(), f.failed_seeds.end(), seed) - f.failed_seeds.begin());
    if (at >= f.kept.size())
      throw Error(kUsage, "--corpus: shard " + Shard{k, count}.Text() + " kept no corpus file of " + shards[k].plugin +
                              " (run the shards with --corpus)");
    std::filesystem::create_directories(corpus);
    WriteReportFile(CorpusFile(corpus, shards[0].plugin, seed), f.kept[at]);
  }
}

}  // namespace

PluginOutcome MergeFuzzShards(const std::vector<PluginOutcome>& shards, const std::optional<std::string>& corpus) {
  // A shard that has no campaign to join (the plug-in not loaded, no
  // signature found: the same in every shard), or a whole run's report.
  for (const PluginOutcome& shard : shards)
    if (shard.checks.size() != 1 || shard.checks[0].shard.is_null()) return shard;
  const std::vector<CampaignFigures> figures = ShardFigures(shards);
  const Found<unsigned> found = MergedRuns(shards, figures);
  const CampaignFigures merged = MergedFigures(figures, found);

  // The first failure as the shard that played it shrank it, and the
  // command that replays it.
  PluginOutcome outcome = shards[0];
  CheckOutcome& result = outcome.checks[0];
  result.shard = nullptr;
  result.ending = RequestEnd::kAnswered;
  result.repeat.clear();
  if (!found.failures.empty()) {
    const CheckOutcome& first = shards[found.failures[0].second].checks[0];
    result.ending = first.ending;
    result.repeat = first.repeat;
  }
  if (corpus) WriteMergedCorpus(shards, figures, found, *corpus);
  ReportCampaign(merged, result);
  return outcome;
}

}  // namespace vexb::blockhost
