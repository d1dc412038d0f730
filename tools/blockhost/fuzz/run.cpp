#include "fuzz/run.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>

#include "contract/inputs.h"
#include "contract/outcomes.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/values.h"
#include "host/fp_state.h"
#include "plugin/calls.h"

namespace vexb::blockhost {
namespace {

using host::FpState;
using host::HostBlock;

// splitmix64: the same numbers from the same seed on every platform.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t Below(std::uint32_t n) { return std::uint32_t(Next() % n); }
};

constexpr std::uint32_t kHost = 0xFFFFFFFFu;  // the block of a host-wide step
constexpr std::uint32_t kFpVariants = 4;

enum class Life { kFresh, kLive, kReleased };

// The kind of the next step of a block in `life`, by weights.
FuzzStep::Kind PickKind(Random& random, Life life) {
  const std::uint32_t roll = random.Below(100);
  if (life != Life::kLive) {
    if (roll < 45) return FuzzStep::kInit;
    if (roll < 55) return FuzzStep::kCheckOwn;
    if (roll < 62) return FuzzStep::kCheckMiss;
    if (roll < 65) return FuzzStep::kCheckNothing;
    if (roll < 70) return FuzzStep::kIdle;
    if (roll < 80) return FuzzStep::kMove;
    return FuzzStep::kRefill;
  }
  if (roll < 40) return FuzzStep::kCalculate;
  if (roll < 55) return FuzzStep::kRefill;
  if (roll < 67) return FuzzStep::kMove;
  if (roll < 72) return FuzzStep::kCheckOwn;
  if (roll < 77) return FuzzStep::kCheckMiss;
  if (roll < 79) return FuzzStep::kCheckNothing;
  if (roll < 84) return FuzzStep::kIdle;
  if (roll < 92) return FuzzStep::kFpState;
  return FuzzStep::kCleanup;
}

// A double for the host to write: small integers and values shared between
// blocks often (so that blocks meet the same inputs), edges of the range
// (special values among them: NaN, infinities, -0, subnormals), and ordinary
// values with fractions: short binary ones in most blocks, decimal ones in
// block 0 and its twin, which no short binary fraction is. So a special
// value in another block between block 0's step and its twin's often meets
// fractions that round differently in another precision or rounding: state
// that such a value switches for every block shows.
double PickValue(Random& random, const std::vector<double>& edges, bool twins) {
  switch (random.Below(4)) {
    case 0:
      return double(int(random.Below(7)) - 3);
    case 1:
      return edges[random.Below(std::uint32_t(edges.size()))];
    case 2:
      return double(std::int64_t(random.Below(2000001)) - 1000000) / (twins ? 1000.0 : 1024.0);
    default:
      return double(random.Below(3)) * 0.5;
  }
}

const char* FpVariantText(std::uint32_t variant) {
  switch (variant % kFpVariants) {
    case 0:
      return "everything masked, no flag pending";
    case 1:
      return "everything masked, flags pending";
    case 2:
      return "every exception unmasked (revision 1; revision 2: masked, flags pending)";
    default:
      return "an unmasked x87 exception pending (revision 1; revision 2: masked, flags pending)";
  }
}

// Revision 2 leaves the state to the host, whose unmasked exceptions its
// models may raise: it is entered with masked states only. The rounding is
// always the host's default, so that results never depend on the variant.
void EnterFpVariant(std::uint32_t variant, int revision, const FpState& base) {
  variant %= kFpVariants;
  if (revision != 1 && variant >= 2) variant = 1;
  host::WriteFpControl(base.x87_control, base.mxcsr);
  if (variant == 1) host::RaiseFlagsMasked();
  if (variant == 2)
    host::WriteFpControl(std::uint16_t(base.x87_control & ~host::kX87Masks), base.mxcsr & ~host::kSseMasks);
  if (variant == 3) host::EnterWithPendingX87Exception();
}

// Copies block's variables into its other storage and makes that current:
// the host moving the block.
void MoveStorage(HostBlock& block) {
  const int to = 1 - block.current();
  for (std::size_t k = 0; k < block.variables(); ++k)
    if (!block.IsSignal(k)) block.Set(k, block.Get(k), to);
  block.Use(to);
}

// What a call did: the block after it, and what it held before.
struct CallSeen {
  HostBlock& block;
  std::uint32_t mode;
  std::int32_t want, answer;
  const std::vector<unsigned char> (&storage)[2];   // both storages
  const std::vector<std::uint64_t>& inputs;         // the doubles' bits
  const std::vector<Role>& roles;                   // as the plug-in's file describes them
  const std::vector<DescribedVariable>& variables;  // the same, with their names
  int unwritten;   // which of UnwrittenBits the outputs held before a Calculate (0: none)
  unsigned flag;   // FlagByte
  void* instance;  // InstanceSlot
  int revision;
  FpState before, after;  // the floating-point state around the call
};

// A rule held after each call: what the call did that breaks it, to follow
// the call's own words ("block 2: Calculate"), or an empty text.
struct CallRule {
  FuzzRule rule;
  std::string (*broken)(const CallSeen&);
};
const CallRule kCallRules[] = {
    {FuzzRule::kCheckVariablesAnswers,
     [](const CallSeen& c) {
       return c.mode == kCheckVariables && c.answer != c.want
                  ? " answered " + ResultName(c.answer) + ", not " + ResultName(c.want)
                  : "";
     }},
    {FuzzRule::kModesAnswerDone,
     [](const CallSeen& c) {
       return c.mode != kCheckVariables && c.answer != c.want
                  ? " answered " + ResultName(c.answer) + ", not " + ResultName(c.want)
                  : "";
     }},
    {FuzzRule::kNoStrayWrite,
     [](const CallSeen& c) { return c.block.GuardsIntact() ? "" : ": " + StrayWriteText(c.block); }},
    {FuzzRule::kOnlyDoubles,
     [](const CallSeen& c) { return std::string(c.block.SignalsIntact() ? "" : ": a signal byte changed"); }},
    // What Calculate must keep: the inputs (and unused variables) the
    // plug-in's file describes.
    {FuzzRule::kInputsKept,
     [](const CallSeen& c) {
       const std::size_t k = c.mode == kCalculate ? ChangedInput(c.block, c.roles, c.inputs) : 0;
       return k == 0 ? ""
                     : " changed " + VariableName(k, c.variables) + ", described as " + RoleName(c.roles[k]) +
                           ", from " + BitsText(c.inputs[k]) + " to " + BitsText(c.block.Bits(k));
     }},
    // What Calculate must write: the outputs the plug-in's file describes,
    // which the host filled with signalling NaNs of its own.
    {FuzzRule::kOutputsWritten,
     [](const CallSeen& c) {
       if (c.mode != kCalculate || c.unwritten == 0) return std::string();
       for (std::size_t k = 0; k < c.block.variables(); ++k)
         if (MustWrite(c.variables, k) && c.block.Bits(k) == UnwrittenBits(c.unwritten, k))
           return " did not write " + VariableName(k, c.variables) +
                  ": it still holds what the host wrote there before the call, " + BitsText(c.block.Bits(k));
       return std::string();
     }},
    {FuzzRule::kOnlyCalculateWrites,
     [](const CallSeen& c) {
       return std::string(c.mode != kCalculate &&
                                  (c.block.StorageBytes(0) != c.storage[0] || c.block.StorageBytes(1) != c.storage[1])
                              ? " changed the block's variables"
                              : "");
     }},
    {FuzzRule::kOwnStorage,
     [](const CallSeen& c) {
       const int other = 1 - c.block.current();
       return std::string(c.mode == kCalculate && c.block.StorageBytes(other) != c.storage[other]
                              ? " wrote the storage the block had before"
                              : "");
     }},
    {FuzzRule::kInstanceKept,
     [](const CallSeen& c) {
       return std::string(c.mode == kCalculate && c.block.record().InstanceSlot != c.instance ? " changed InstanceSlot"
                                                                                              : "");
     }},
    {FuzzRule::kInitMarks,
     [](const CallSeen& c) {
       const BlockRecord& record = c.block.record();
       return c.mode == kInit && (record.InstanceSlot == nullptr || record.FlagByte != (c.flag | InitFlag(c.revision)))
                  ? ": InstanceSlot " + std::string(record.InstanceSlot == nullptr ? "null" : "set") + ", FlagByte " +
                        Hex(c.flag) + " -> " + Hex(record.FlagByte)
                  : "";
     }},
    {FuzzRule::kFpState,
     [](const CallSeen& c) {
       const bool kept = Guards(c.revision) ? RestoredByGuard(c.before, c.after) : UntouchedByCall(c.before, c.after);
       return kept ? "" : " " + StateChange(c.before, c.after);
     }},
};

}  // namespace

std::vector<FuzzStep> MakeRun(const FuzzPlan& plan) {
  Random random{plan.seed};
  const std::uint32_t blocks = plan.blocks == 0 ? 1 : plan.blocks;
  std::vector<Life> life(blocks, Life::kFresh);
  std::vector<FuzzStep> steps;
  // The twin's steps, each due after some more steps of the others.
  struct Due {
    std::size_t at;
    FuzzStep step;
  };
  std::vector<Due> due;
  const auto flush = [&](bool all) {
    for (std::size_t i = 0; i < due.size();) {
      if (all || due[i].at <= steps.size()) {
        steps.push_back(due[i].step);
        due.erase(due.begin() + std::ptrdiff_t(i));
      } else {
        ++i;
      }
    }
  };
  for (std::uint32_t call = 0; call < plan.calls; ++call) {
    FuzzStep step{};
    step.block = random.Below(blocks);
    step.kind = PickKind(random, life[step.block]);
    step.param = random.Below(64);
    step.value_seed = random.Next();
    if (step.kind == FuzzStep::kFpState) step.block = kHost;
    if (step.kind == FuzzStep::kInit) life[step.block] = Life::kLive;
    if (step.kind == FuzzStep::kCleanup) life[step.block] = Life::kReleased;
    if (step.block == 0) {
      FuzzStep twin = step;
      twin.block = blocks;
      twin.mirror = std::int32_t(steps.size());
      // After the twin's earlier steps, a few steps later.
      const std::size_t after = due.empty() ? 0 : due.back().at;
      due.push_back({std::max(after, steps.size() + 1 + random.Below(4)), twin});
    }
    steps.push_back(step);
    flush(false);
  }
  flush(true);
  return steps;
}

namespace {

// Who makes a step: "host", "block 2", "block 4 (twin of block 0, as step
// 7)", the step named by its number among `played` where that is given.
std::string StepMaker(const FuzzStep& step, const std::vector<std::uint32_t>& played) {
  std::string who = step.block == kHost ? "host" : "block " + std::to_string(step.block);
  if (step.mirror >= 0) {
    const auto at = std::find(played.begin(), played.end(), std::uint32_t(step.mirror));
    const std::size_t number = at != played.end() ? std::size_t(at - played.begin()) : std::size_t(step.mirror);
    who += " (twin of block 0, as step " + std::to_string(number + 1) + ")";
  }
  return who;
}

}  // namespace

std::string DescribeStep(const FuzzStep& step, const std::string& signature, const std::vector<std::uint32_t>& played) {
  const std::string who = StepMaker(step, played);
  std::string what;
  switch (step.kind) {
    case FuzzStep::kInit:
      what = "Init";
      break;
    case FuzzStep::kCleanup:
      what = "Cleanup";
      break;
    case FuzzStep::kCalculate:
      what = "Calculate";
      break;
    case FuzzStep::kCheckOwn:
      what = "CheckVariables \"" + signature + "\"";
      break;
    case FuzzStep::kCheckMiss: {
      const std::vector<std::string> misses = NearMisses(signature);
      what = "CheckVariables \"" + misses[step.param % misses.size()] + "\"";
      break;
    }
    case FuzzStep::kCheckNothing:
      what = "CheckVariables (no text)";
      break;
    case FuzzStep::kIdle:
      what = "mode " + Hex(kIdleModes[step.param % std::size(kIdleModes)]);
      break;
    case FuzzStep::kMove:
      what = "storage moved";
      break;
    case FuzzStep::kRefill:
      what = "doubles written by the host";
      break;
    case FuzzStep::kFpState:
      what = std::string("floating-point state: ") + FpVariantText(step.param);
      break;
  }
  return who + ": " + what;
}

std::vector<std::uint32_t> PlayedSteps(const std::vector<FuzzStep>& steps, const std::vector<std::uint32_t>& keep) {
  std::vector<bool> kept(steps.size(), keep.empty());
  for (std::uint32_t index : keep)
    if (index < steps.size()) kept[index] = true;
  std::vector<std::uint32_t> played;
  for (std::uint32_t i = 0; i < steps.size(); ++i)
    if (steps[i].mirror >= 0 ? kept[std::size_t(steps[i].mirror)] : kept[i]) played.push_back(i);
  return played;
}

FuzzFinding PlayRun(const LoadedPlugin& plugin, const std::string& signature, int revision, const FuzzPlan& plan,
                    const std::vector<std::uint32_t>& keep) {
  const std::vector<FuzzStep> steps = MakeRun(plan);

  const std::uint32_t blocks = plan.blocks == 0 ? 1 : plan.blocks;
  std::vector<std::unique_ptr<HostBlock>> block;
  std::vector<Life> life(blocks + 1, Life::kFresh);
  for (std::uint32_t b = 0; b <= blocks; ++b) block.push_back(std::make_unique<HostBlock>(signature));
  const std::vector<double> edges = EdgeValues();
  const std::vector<std::string> misses = NearMisses(signature);
  std::vector<std::vector<unsigned char>> after_step(steps.size());
  const FpState base = host::ReadFpState();
  std::uint32_t fp_variant = 0;
  // The roles the rules hold the calls to, where the file describes them;
  // the outputs each Calculate must write.
  std::vector<Role> roles;
  std::vector<std::size_t> outputs;
  if (plan.variables.size() == block[0]->variables())
    for (std::size_t k = 0; k < plan.variables.size(); ++k) {
      roles.push_back(plan.variables[k].role);
      if (MustWrite(plan.variables, k)) outputs.push_back(k);
    }

  FuzzFinding finding;
  const std::vector<std::uint32_t> played = PlayedSteps(steps, keep);
  for (std::size_t n = 0; n < played.size(); ++n) {
    const std::uint32_t i = played[n];
    const FuzzStep& step = steps[i];
    // A step in words, as the findings name it: by its number among those
    // played.
    const auto named = [&] { return "step " + std::to_string(n + 1) + ", " + DescribeStep(step, signature, played); };
    if (step.kind == FuzzStep::kFpState) {
      fp_variant = step.param;
      continue;
    }
    HostBlock& b = *block[step.block];
    Life& state = life[step.block];
    if (step.kind == FuzzStep::kMove) {
      MoveStorage(b);
    } else if (step.kind == FuzzStep::kRefill) {
      Random values{step.value_seed};
      for (std::size_t k = 0; k < b.variables(); ++k)
        if (!b.IsSignal(k)) b.Set(k, PickValue(values, edges, step.block == 0 || step.mirror >= 0));
    } else if ((step.kind == FuzzStep::kCalculate || step.kind == FuzzStep::kCleanup) && state != Life::kLive) {
      // The host makes no such call on a block that is not live: a step
      // left without its Init by shrinking is passed over.
    } else {
      std::string text;
      void* extra = nullptr;
      std::uint32_t mode = kCheckVariables;
      std::int32_t want = kDone;
      switch (step.kind) {
        case FuzzStep::kInit:
          mode = kInit;
          break;
        case FuzzStep::kCleanup:
          mode = kCleanup;
          break;
        case FuzzStep::kCalculate:
          mode = kCalculate;
          break;
        case FuzzStep::kCheckOwn:
          text = signature;
          break;
        case FuzzStep::kCheckMiss:
          text = misses[step.param % misses.size()];
          want = kBadVariables;
          break;
        case FuzzStep::kCheckNothing:
          want = kBadVariables;
          break;
        default:
          mode = kIdleModes[step.param % std::size(kIdleModes)];
          break;
      }
      if (step.kind == FuzzStep::kCheckOwn || step.kind == FuzzStep::kCheckMiss) extra = text.data();
      // What Calculate must write: the outputs, which get values of the
      // host's that no model computes, the twin's others than block 0's.
      const int unwritten = mode == kCalculate && !outputs.empty() ? (step.mirror >= 0 ? 2 : 1) : 0;
      if (unwritten != 0)
        for (const std::size_t k : outputs) b.SetBits(k, UnwrittenBits(unwritten, k));
      const std::vector<unsigned char> storage[2] = {b.StorageBytes(0), b.StorageBytes(1)};
      // What Calculate must keep: the inputs (and unused variables) the
      // plug-in's file describes.
      const std::vector<std::uint64_t> inputs = DoubleBits(b);
      const unsigned flag = b.record().FlagByte;
      void* const instance = b.record().InstanceSlot;
      std::optional<CallLabel> label;
      if (TellingCalls()) label.emplace("step " + std::to_string(n + 1) + ", " + StepMaker(step, played), int(i));

      EnterFpVariant(fp_variant, revision, base);
      const FpState before = host::ReadFpState();
      const std::int32_t answer = Call(plugin, b, mode, extra);
      const FpState after = host::ReadFpState();
      host::WriteFpControl(base.x87_control, base.mxcsr);

      const CallSeen seen{b,         mode, want,     answer,   storage, inputs, roles, plan.variables,
                          unwritten, flag, instance, revision, before,  after};
      for (const CallRule& rule : kCallRules)
        if (std::string broke = rule.broken(seen); !broke.empty()) {
          finding = {rule.rule, named() + broke, int(i)};
          break;
        }
      if (step.kind == FuzzStep::kInit) state = Life::kLive;
      if (step.kind == FuzzStep::kCleanup) state = Life::kReleased;
    }
    if (finding.rule) break;
    // Block 0 and its twin, after the same history, hold the same bits.
    if (step.block == 0) after_step[i] = b.StorageBytes(b.current());
    if (step.mirror >= 0 && b.StorageBytes(b.current()) != after_step[std::size_t(step.mirror)]) {
      finding = {FuzzRule::kSameHistory,
                 named() + ": the twin holds other variables than block 0 did after the same calls: " +
                     FirstDifference(b, plan.variables, b.StorageBytes(b.current()), "in the twin",
                                     after_step[std::size_t(step.mirror)], "in block 0"),
                 int(i)};
      break;
    }
  }
  // The blocks go, unjudged: nothing is left allocated.
  for (std::uint32_t b = 0; b <= blocks; ++b)
    if (life[b] == Life::kLive) Call(plugin, *block[b], kCleanup);
  host::WriteFpControl(base.x87_control, base.mxcsr);
  return finding;
}

FuzzFinding PlayRuns(LoadedPlugin& plugin, const std::string& signature, int revision, FuzzPlan plan,
                     std::uint64_t runs, const std::vector<std::uint32_t>& keep, std::uint64_t& played,
                     const std::function<void()>& progress) {
  Clock::time_point said = Clock::now();
  const std::uint64_t first = plan.seed;
  FuzzFinding found;
  for (played = 0; played < runs && !found.rule;) {
    if (!Fresh(plugin)) throw Error(kNotLoadable, plugin.path + ": cannot be loaded again");
    plan.seed = first + played++;
    std::optional<CallLabel> label;
    if (TellingCalls()) label.emplace("seed " + std::to_string(plan.seed));
    found = PlayRun(plugin, signature, revision, plan, keep);
    if (Clock::now() - said >= std::chrono::seconds(1)) {
      progress();
      said = Clock::now();
    }
  }
  return found;
}

}  // namespace vexb::blockhost
