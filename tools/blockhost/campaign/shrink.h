// The shrinker of `blockhost fuzz`: a failing run cut down to the fewest
// steps that still fail the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "campaign/campaign.h"

namespace vexb::blockhost {

// A failing run, shrunk: the steps kept (indices into the run), how the
// play of those steps failed (its steps named by their numbers among them),
// and what bounded the shrink.
struct Shrunk {
  std::vector<std::uint32_t> keep;
  RunFailure failure;
  // The time limit of each try, where the run did not finish in time
  // (HangLimit): each try that hangs costs that, not the timeout.
  std::optional<double> limit;
  // The shrink stopped at its budget (--timeout, once more) before it was
  // done.
  bool out_of_time = false;
};

// The fewest steps of the run of plan.seed that still fail as `failure` did
// (the same rule broken, or the worker ended the same way), from the run of
// `steps` steps: whole chunks left out while it still fails so, then
// smaller chunks, down to single steps. Each try is a play in the lane's
// worker; tries that end the worker cost a new one, so they are fewer. A
// run that did not finish in time is cut to the step it hung in first, and
// each try has the HangLimit of `sound` (CampaignFound).
Shrunk Shrink(Supervisor& supervisor, const std::string& signature, int revision, const FuzzPlan& plan,
              const RunFailure& failure, std::size_t steps, double sound);

}  // namespace vexb::blockhost
