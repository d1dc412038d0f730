// The fuzz check: a short campaign of `blockhost fuzz` (fuzz/run.h) in the
// worker that check already has.
#include "checks/checks.h"
#include "core/text.h"
#include "fuzz/run.h"

namespace vexb::blockhost {

namespace {

// A short fuzz as a check: runs from fixed seeds, each from the plug-in's
// fresh state as `blockhost fuzz` plays them, in the worker `check` already
// has; `blockhost fuzz` shrinks what it finds. The count keeps the check's
// time about what it was when every run cost a reload.
Verdict CheckFuzz(CheckContext& c) {
  constexpr std::uint64_t kRuns = 250;
  FuzzPlan plan;
  plan.variables = c.variables;
  std::uint64_t played = 0;
  const FuzzFinding found = PlayRuns(c.plugin, c.signature, c.revision, plan, kRuns, {}, played, c.progress);
  const std::uint64_t seed = plan.seed + played - 1;
  if (found.rule)
    return Fail("seed " + std::to_string(seed) + ": " + RuleText(*found.rule).sentence + ": " + found.detail +
                " (blockhost fuzz " + Quote(c.plugin.path) + " --seed " + std::to_string(seed) +
                " --runs 1 shrinks it)");
  return Pass(std::to_string(kRuns) + " runs of " + std::to_string(plan.calls) + " random calls on " +
              std::to_string(plan.blocks) + " blocks and a twin (seeds 1 to " + std::to_string(kRuns) +
              "): no rule broken");
}

}  // namespace

std::vector<Check> FuzzChecks() {
  return {
      {.name = "fuzz",
       .verifies = "random sequences of calls on several blocks and a twin keep every rule of the contract",
       .needs_signature = true,
       .needs_revision = true,
       .calls_plugin = true,
       .run = CheckFuzz},
  };
}

}  // namespace vexb::blockhost
