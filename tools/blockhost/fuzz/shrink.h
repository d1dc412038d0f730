// The shrinker of `blockhost fuzz`: a failing run cut down to the fewest
// steps that still fail the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/campaign.h"

namespace vexb::blockhost {

// The fewest steps of the run of plan.seed that still fail as `failure` did
// (the same rule broken, or the worker ended the same way), as indices into
// the run of `steps` steps: whole chunks left out while it still fails so,
// then smaller chunks, down to single steps. Each try is a play in the
// lane's worker; tries that end the worker cost a new one, so they are
// fewer.
std::vector<std::uint32_t> Shrink(Supervisor& supervisor, const std::string& signature, int revision,
                                  const FuzzPlan& plan, const RunFailure& failure, std::size_t steps);

}  // namespace vexb::blockhost
