// A run of `blockhost fuzz`: a random sequence of entry-point calls on
// several blocks of one plug-in, played in a worker and judged by the rules
// (core/fuzz_rules.h) that hold for every plug-in whatever its model.
//
// A run is a list of steps that is a function of its seed alone (integer
// arithmetic only, so the same on every platform). Block `blocks` is the
// twin of block 0: it gets every step of block 0 again, a few steps later,
// in between the others' steps, and must come to the same bits after each
// of them; state that leaks between blocks shows as a difference. A run can
// be played in part (the steps to keep), which is how a failure is shrunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/description.h"
#include "core/fuzz_rules.h"
#include "plugin/loaded_plugin.h"
#include <vexblocks/variables.h>

namespace vexb::blockhost {

struct FuzzStep {
  enum Kind : std::uint8_t {
    kInit,
    kCleanup,
    kCalculate,
    kCheckOwn,      // CheckVariables with the plug-in's own text
    kCheckMiss,     // ... with a near miss of it (param picks which)
    kCheckNothing,  // ... with no text
    kIdle,          // a mode that does nothing (param picks which)
    kMove,          // the host moves the block's storage (copying its values)
    kRefill,        // the host writes new doubles into it (value_seed)
    kFpState,       // the host's floating-point state for the next calls (param)
  };
  Kind kind;
  std::uint32_t block;  // 0 to blocks; `blocks` is the twin of block 0
  std::uint32_t param = 0;
  std::uint64_t value_seed = 0;
  std::int32_t mirror = -1;  // the twin's step: the index of block 0's step it repeats
};

struct FuzzPlan {
  std::uint64_t seed = 1;
  std::uint32_t blocks = 4;  // besides the twin
  std::uint32_t calls = 64;  // steps of block 0 to 3 (the twin's come on top)
  // Each variable's name and role, where the plug-in's file describes them
  // (judged and named, not played: the steps are the seed's alone).
  std::vector<DescribedVariable> variables;
};

// The steps of a run.
std::vector<FuzzStep> MakeRun(const FuzzPlan& plan);

// One step in words, as a trace line: "block 2: Calculate",
// "block 0: storage moved", "host: every exception unmasked". A twin's
// step names the step of block 0 it repeats by its number among `played`
// (PlayedSteps), or in the whole run where that is empty.
std::string DescribeStep(const FuzzStep& step, const std::string& signature,
                         const std::vector<std::uint32_t>& played = {});

// What a run found: nothing (no rule), or the first broken rule, the index
// of the step that broke it, and what was seen, which names the step by its
// number among the steps played ("step 12, block 2: Calculate ...").
struct FuzzFinding {
  std::optional<FuzzRule> rule;
  std::string detail;
  int step = -1;
};

// The steps of `keep` (all when empty) that a play goes through: the twin's
// step with the step of block 0 it repeats, whether or not `keep` names it,
// so that the twin's history stays block 0's.
std::vector<std::uint32_t> PlayedSteps(const std::vector<FuzzStep>& steps, const std::vector<std::uint32_t>& keep);

// Plays the steps of `keep` (indices into the run, in order; all when empty)
// against the loaded plug-in, each call judged as it comes back.
FuzzFinding PlayRun(const LoadedPlugin& plugin, const std::string& signature, int revision, const FuzzPlan& plan,
                    const std::vector<std::uint32_t>& keep);

// Plays the runs of seeds plan.seed to plan.seed + runs - 1, each from the
// plug-in's state right after its load (Fresh), up to the first that breaks
// a rule; `played` counts the runs played, that one included. `progress` is
// called now and then (at most once a second) while runs go on.
FuzzFinding PlayRuns(LoadedPlugin& plugin, const std::string& signature, int revision, FuzzPlan plan,
                     std::uint64_t runs, const std::vector<std::uint32_t>& keep, std::uint64_t& played,
                     const std::function<void()>& progress);

}  // namespace vexb::blockhost
