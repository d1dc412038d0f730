/*
 * Turns a fuzz campaign's figures into the check's summary sentence, its pass or fail verdict and
 * two JSON parts: `campaign`, always written, and `shard`, written only when the shard is not
 * whole. FiguresOf reads those parts back into figures, so both sides must keep the same keys.
 * FiguresOf needs a `shard` part, which ReportCampaign writes only for a partial shard.
 */
#include "commands/campaign_report.h"

#include <cstdio>

namespace vexb::blockhost {

namespace {

// "1st", "2nd", "3rd", "4th", ..., "11th", ...
std::string Ordinal(unsigned number) {
  // Example: 112 gives tens 12, so "th" wins over ones 2 for "112th"; 22 gives tens 22 and ones 2
  // for "22nd".
  const unsigned tens = number % 100, ones = number % 10;
  const char* suffix = tens >= 11 && tens <= 13 ? "th" : ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
  return std::to_string(number) + suffix;
}

}  // namespace

void ReportCampaign(const CampaignFigures& f, CheckOutcome& result) {
  const std::uint64_t runs = f.runs;
  std::string summary = std::to_string(runs) + " runs of " + std::to_string(f.calls) + " calls on " +
                        std::to_string(f.blocks) + " blocks and a twin, ";
  const Shard& shard = f.seeds.shard;
  if (shard.Whole()) {
    summary += "seeds " + std::to_string(f.first_seed) + " to " + std::to_string(f.last_seed);
  } else {
    // The first seed covered is first_seed plus lot 0's offset within this shard. With no runs the
    // shard covered no seed, so only its place and lot size are told.
    summary += (runs > 0 ? "seeds " + std::to_string(f.first_seed + f.seeds.Offset(0)) + " to " +
                               std::to_string(f.last_seed) + " of shard "
                         : "no seed of shard ") +
               shard.Text() + ", every " + Ordinal(shard.count) + " lot of " + std::to_string(f.seeds.lot) + " seeds";
  }
  char rate[64];
  // %.0f rounds the rate to whole runs, so 12.6 prints as 13.
  std::snprintf(rate, sizeof rate, "%.0f", f.rate);
  summary +=
      std::string(" (") + rate + " runs a second, " + std::to_string(f.lanes) + (f.lanes == 1 ? " lane)" : " lanes)");
  if (f.corpus_replayed > 0)
    summary += "; " + std::to_string(f.corpus_replayed) + " corpus " + (f.corpus_replayed == 1 ? "run" : "runs") +
               " replayed first, " + std::to_string(f.corpus_failing.size()) + " still failing";
  const std::size_t failed = f.failed_seeds.size();
  result.seconds = f.seconds;
  result.campaign = {{"runs", runs},
                     {"first_seed", f.first_seed},
                     {"last_seed", runs > 0 ? Json(f.last_seed) : Json()},
                     {"seconds", f.seconds},
                     {"runs_per_second", f.rate},
                     {"lanes", f.lanes},
                     {"failed_runs", failed},
                     {"corpus_replayed", f.corpus_replayed},
                     {"corpus_failing", f.corpus_failing.size()}};
  if (!shard.Whole())
    result.shard = {{"lot", f.seeds.lot}, {"blocks", f.blocks},
                    {"calls", f.calls},   {"failed_seeds", f.failed_seeds},
                    {"first", f.first},   {"corpus_failing", f.corpus_failing},
                    {"kept", f.kept}};
  // A pass needs no failing campaign seed and no corpus run still failing.
  if (failed == 0 && f.corpus_failing.empty()) {
    result.verdict = Pass(summary + ": no rule broken");
    return;
  }
  std::string detail = summary + ": ";
  for (const std::string& text : f.corpus_failing) detail += "corpus run " + text + "; ";
  if (failed > 0)
    detail += std::to_string(failed) + (failed == 1 ? " run" : " runs") + " failed" +
              (failed >= kFailuresEnough ? " (enough: fuzzing stopped)" : "") + "; the first, " + f.first;
  result.verdict = Fail(detail);
}

CampaignFigures FiguresOf(const CheckOutcome& check, const Shard& place) {
  const Json& campaign = check.campaign;
  const Json& shard = check.shard;
  CampaignFigures f;
  f.runs = campaign.at("runs").get<std::uint64_t>();
  f.first_seed = campaign.at("first_seed").get<std::uint64_t>();
  if (f.runs > 0) f.last_seed = campaign.at("last_seed").get<std::uint64_t>();
  f.seconds = campaign.at("seconds").get<double>();
  f.rate = campaign.at("runs_per_second").get<double>();
  f.lanes = campaign.at("lanes").get<unsigned>();
  f.corpus_replayed = campaign.at("corpus_replayed").get<std::uint64_t>();
  f.blocks = shard.at("blocks").get<std::uint32_t>();
  f.calls = shard.at("calls").get<std::uint32_t>();
  f.corpus_failing = shard.at("corpus_failing").get<std::vector<std::string>>();
  f.failed_seeds = shard.at("failed_seeds").get<std::vector<std::uint64_t>>();
  f.first = shard.at("first").get<std::string>();
  f.kept = shard.at("kept").get<std::vector<std::string>>();
  // The shard's place comes from the caller, not from the JSON; only the lot size is stored there.
  f.seeds = {place, shard.at("lot").get<std::uint64_t>()};
  return f;
}

}  // namespace vexb::blockhost
