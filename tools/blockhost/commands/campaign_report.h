// A fuzz campaign's report: its figures, and the check's verdict and data
// they give, in the same words for one run, a shard and the shards merged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "campaign/campaign.h"
#include "core/shard.h"
#include "report/report.h"

namespace vexb::blockhost {

// What the fuzz check of a campaign reports, in figures: those of one run,
// of a shard, or of the shards joined by merge, which the same words give.
struct CampaignFigures {
  std::uint64_t runs = 0;        // runs covered; a shard's, of its own lots
  std::uint64_t first_seed = 1;  // the campaign's
  std::uint64_t last_seed = 1;   // the last covered, where runs > 0
  std::uint32_t blocks = 4, calls = 64;
  double seconds = 0;
  double rate = 0;  // runs a second
  unsigned lanes = 1;
  std::uint64_t corpus_replayed = 0;
  std::vector<std::string> corpus_failing;  // the corpus runs still failing, in words
  std::vector<std::uint64_t> failed_seeds;  // the failing runs' seeds, in their order
  std::string first;                        // the first failing run, shrunk, in words
  // A shard's: its place and lots, and the texts of the corpus files it kept
  // (with --corpus), for merge.
  ShardSeeds seeds;
  std::vector<std::string> kept;
};

// The fuzz check's verdict and figures as data (JSON's campaign, JUnit's
// properties), and a shard's part for merge.
void ReportCampaign(const CampaignFigures& f, CheckOutcome& result);
// The figures of a fuzz check as ReportCampaign wrote them, a shard's
// (whose `shard` part merge reads) at `place` among `count`.
CampaignFigures FiguresOf(const CheckOutcome& check, const Shard& place);

}  // namespace vexb::blockhost
