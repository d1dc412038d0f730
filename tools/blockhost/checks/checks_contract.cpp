// The contract checks: shape, binding, the revision's marks, unknown modes,
// CheckVariables, storage, the life cycle and edge values.
#include <bit>
#include <cfloat>
#include <limits>

#include "checks/checks.h"
#include "contract/inputs.h"
#include "contract/outcomes.h"
#include "core/values.h"
#include "plugin/signature.h"

namespace vexb::blockhost {
using host::FpState;
using host::HostBlock;

namespace {

// A signature that was found passes as it stands; only one given by --signature is put to the
// plug-in, and a refusal names the plug-in's path.
Verdict CheckShape(CheckContext& c) {
  if (!c.signature_given) return Pass(c.signature);
  if (!Accepts(c.plugin, c.signature)) return Fail(c.plugin.path + ": refuses the signature " + c.signature);
  return Pass(c.signature + " (as given)");
}

Verdict CheckBinding(CheckContext& c) {
  // The binding's description is the detail whether it passes or fails; only BindingComplete
  // decides which.
  return BindingComplete(c.plugin) ? Pass(DescribeBinding(c.plugin)) : Fail(DescribeBinding(c.plugin));
}

// True when a call clears the flags that the host left pending: the guard of
// revision 1 is there.
bool GuardObserved(CheckContext& c) {
  HostBlock block(c.signature);
  // The state is reset first so that the only flags pending at the call are the ones the host
  // raises, and reset after reading so that no later check starts with them.
  host::ResetFpState();
  host::RaiseFlagsMasked();
  CallOn(c, block, kProbeMode);
  const FpState after = host::ReadFpState();
  host::ResetFpState();
  // The guard counts as observed only when both the x87 and the SSE flags came back clear.
  return (after.x87_status & host::kX87Flags) == 0 && (after.mxcsr & host::kSseFlags) == 0;
}

Verdict CheckRevision(CheckContext& c) {
  unsigned flag = 0;
  // The revision is read from Init's FlagByte; 0 fails at once with the flag Init left, before the
  // guard is probed.
  const int revision = RevisionByFlag(c.plugin, c.signature, flag);
  if (revision == 0) return Fail("Init turned FlagByte 0x80 into " + Hex(flag));
  const bool guard = GuardObserved(c);
  std::string detail = "revision " + std::to_string(revision) + ": FlagByte 0x80 -> " + Hex(flag) + " at Init, " +
                       (guard ? "floating-point guard" : "no floating-point guard");
  // The guard must be present exactly when the revision guards: e.g. flag 0x81 gives revision 2,
  // and a guard seen then fails with "must not".
  if (Guards(revision) == guard) return Pass(detail);
  return Fail(detail + ", but revision " + std::to_string(revision) + (guard ? " must not" : " must guard"));
}

Verdict CheckUnknownModes(CheckContext& c) {
  HostBlock block(c.signature);
  CallOn(c, block, kInit);
  FillDoubles(block, 3.0);
  // The snapshots are taken after Init and the filling with 3.0, so every idle mode is judged
  // against the same live block; each mode's failure is added with its hex value and whether it
  // answered other than Done or changed the block.
  const std::vector<unsigned char> record = block.RecordBytes();
  const std::vector<unsigned char> storage = block.StorageBytes(0);
  std::string failures;
  for (std::uint32_t mode : kIdleModes) {
    const std::int32_t answer = CallOn(c, block, mode);
    if (answer != kDone || block.RecordBytes() != record || block.StorageBytes(0) != storage)
      failures += " " + Hex(mode) + (answer != kDone ? " answered " + std::to_string(answer) : " changed the block");
  }
  // Cleanup only where Init left an instance; the failures of the modes are reported before any
  // stray write.
  if (block.record().InstanceSlot != nullptr) CallOn(c, block, kCleanup);
  if (!failures.empty()) return Fail("mode" + failures);
  if (std::string stray = StrayWriteText(block); !stray.empty()) return Fail(stray);
  return Pass("3, 5, 6, 7, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF: Done, record and storage unchanged");
}

Verdict CheckCheckVariables(CheckContext& c) {
  const std::string own = c.signature;
  const std::vector<std::string> near_misses = NearMisses(own);
  HostBlock block(c.signature);
  std::string failures;
  const char* phases[] = {"before Init", "after Init", "after Cleanup"};
  // All three phases use one block: Init comes before the calls of phase 1, and Cleanup before
  // those of phase 2, only where an instance is there.
  for (int phase = 0; phase < 3; ++phase) {
    if (phase == 1) CallOn(c, block, kInit);
    if (phase == 2 && block.record().InstanceSlot != nullptr) CallOn(c, block, kCleanup);
    // Each text is copied before the call, which gets a writable pointer, so that the own
    // signature and the near misses stay as they were for the later phases.
    std::string text = own;
    if (CallOn(c, block, kCheckVariables, text.data()) != kDone)
      failures += std::string(" own text refused ") + phases[phase] + ";";
    for (const std::string& miss : near_misses) {
      std::string copy = miss;
      if (CallOn(c, block, kCheckVariables, copy.data()) != kBadVariables)
        failures += " \"" + miss + "\" accepted " + phases[phase] + ";";
    }
    if (CallOn(c, block, kCheckVariables, nullptr) != kBadVariables)
      failures += std::string(" no text accepted ") + phases[phase] + ";";
  }
  // Each failure begins with a space, so the first is dropped.
  if (!failures.empty()) return Fail(failures.substr(1));
  if (std::string stray = StrayWriteText(block); !stray.empty()) return Fail(stray);
  // The count adds one for the null text: four near misses report five refused.
  return Pass(own + " accepted, " + std::to_string(near_misses.size() + 1) +
              " near misses refused, before Init, live and after Cleanup");
}

Verdict CheckStorage(CheckContext& c) {
  HostBlock block(c.signature);
  CallOn(c, block, kInit);
  void* instance = block.record().InstanceSlot;
  // Storage 1 is snapshotted after the filling with 100.0 and before any Calculate; it serves as
  // the untouched bytes for both comparisons that follow.
  FillDoubles(block, 100.0);
  const std::vector<unsigned char> fresh = block.StorageBytes(1);
  std::string failure;
  block.Use(0);
  CallOn(c, block, kCalculate);
  const std::vector<unsigned char> after0 = block.StorageBytes(0);
  if (after0 == fresh) failure = "Calculate wrote no double, so a move cannot be followed";
  if (block.StorageBytes(1) != fresh) failure = "Calculate on storage 0 wrote storage 1";
  block.Use(1);
  // Storage 1 still holds the values storage 0 had before the first Calculate, so this Calculate
  // gets the same inputs and must give the same bytes as after0.
  CallOn(c, block, kCalculate);
  if (failure.empty() && block.StorageBytes(0) != after0) failure = "Calculate on storage 1 wrote storage 0";
  if (failure.empty() && block.StorageBytes(1) != after0)
    failure = "the moved storage got other results than the first: " +
              FirstDifference(block, c.variables, block.StorageBytes(1), "after the second Calculate, on storage 1",
                              after0, "after the first, on storage 0");
  // Each later test runs only while no failure is set, so the first found is the one reported;
  // StrayWriteText is empty when nothing strayed.
  if (failure.empty() && block.record().InstanceSlot != instance) failure = "Calculate changed InstanceSlot";
  if (failure.empty() && !block.SignalsIntact()) failure = "a signal byte changed";
  if (failure.empty()) failure = StrayWriteText(block);
  // Cleanup runs before either verdict, so the block is released whatever failed.
  if (block.record().InstanceSlot != nullptr) CallOn(c, block, kCleanup);
  if (!failure.empty()) return Fail(failure);
  return Pass("writes only doubles, signals untouched, follows the storage when it moves (at 2 mod 8)");
}

Verdict CheckInitCleanup(CheckContext& c) {
  HostBlock block(c.signature);
  FillDoubles(block, 7.0);
  const unsigned flag = block.record().FlagByte;
  // One record goes through three whole cycles; the CallLabel names the calls of each cycle, and
  // the first fault ends the check.
  for (int cycle = 1; cycle <= 3; ++cycle) {
    const std::string at = "cycle " + std::to_string(cycle) + ": ";
    const CallLabel label("cycle " + std::to_string(cycle));
    if (const std::optional<std::string> fault = LifecycleFault(c, block)) return Fail(at + *fault);
    // Bit 0 may change, since Init marks the revision there; any other bit differing from before
    // the first cycle fails: 0x80 to 0x81 passes, 0x80 to 0x82 fails.
    if ((block.record().FlagByte & ~1u) != (flag & ~1u)) return Fail(at + "FlagByte bits 1 to 7 changed");
  }
  if (std::string stray = StrayWriteText(block); !stray.empty()) return Fail(stray);
  return Pass("3 cycles of Init, Calculate, Cleanup: Done, an instance each time");
}

Verdict CheckEdgeValues(CheckContext& c) {
  // The expected state depends on whether the revision guards, so an unknown revision fails rather
  // than being judged.
  if (c.revision == 0) return Fail("revision unknown, state not judged");
  const std::vector<double> edges = EdgeValues();
  HostBlock block(c.signature);
  CallOn(c, block, kInit);
  void* instance = block.record().InstanceSlot;
  const std::size_t steps = 3 * edges.size();
  std::string failure;
  for (std::size_t step = 0; step < steps && failure.empty(); ++step) {
    for (std::size_t k = 0; k < block.variables(); ++k)
      if (!block.IsSignal(k)) block.Set(k, edges[(step * (k + 1) + k) % edges.size()]);
    // A guarding revision meets an unmasked, round-toward-zero host and must restore it; one that
    // does not guard meets a masked state with flags pending and must leave it as it was.
    if (Guards(c.revision)) {
      host::UnmaskAllRoundTowardZero();
    } else {
      EnterMaskedTowardZeroWithFlags();
    }
    const std::string at = "step " + std::to_string(step + 1) + ": ";
    // The label is the step text without its trailing ": ".
    const CallLabel label(at.substr(0, at.size() - 2));
    const FpState before = host::ReadFpState();
    const std::int32_t answer = CallOn(c, block, kCalculate);
    const FpState after = host::ReadFpState();
    // The state is read right after the call and reset before judging, so the next step sets its
    // own state from a clean one.
    host::ResetFpState();
    // Per step the first condition that fails is reported, in this order; the loop ends at the
    // first failing step.
    if (answer != kDone)
      failure = at + "Calculate answered " + std::to_string(answer);
    else if (block.record().InstanceSlot != instance)
      failure = at + "Calculate changed InstanceSlot";
    else if (!block.SignalsIntact())
      failure = at + "a signal byte changed";
    else if (!block.GuardsIntact())
      failure = at + StrayWriteText(block);
    else if (Guards(c.revision) ? !RestoredByGuard(before, after) : !UntouchedByCall(before, after))
      failure = at + StateChange(before, after);
  }
  if (block.record().InstanceSlot != nullptr) CallOn(c, block, kCleanup);
  if (!failure.empty()) return Fail(failure);
  return Pass(std::to_string(steps) + " Calculates on subnormals, extremes, infinities and NaN payloads: Done, only " +
              "doubles written, " + (Guards(c.revision) ? "the host's unmasked state back" : "the host's state kept"));
}

// The plug-in does what its description says of each variable: over ordinary
// and edge inputs, Calculate leaves every input's bits (and every unused
// variable's) as they were and writes no signal; outputs and input-outputs
// may change.
Verdict CheckRoles(CheckContext& c) {
  if (c.variables.empty()) return Skip("the plug-in's file does not describe its variables");
  HostBlock block(c.signature);
  // Roles are matched to variables by index, so a description of another length fails before any
  // call.
  if (c.variables.size() != block.variables())
    return Fail("the description has " + std::to_string(c.variables.size()) + " variables, the signature " +
                std::to_string(block.variables()));
  std::vector<Role> roles;
  for (const DescribedVariable& variable : c.variables) roles.push_back(variable.role);
  CallOn(c, block, kInit);
  const std::vector<double> values = InputValues();
  std::string failure;
  for (std::size_t step = 0; step < values.size() && failure.empty(); ++step) {
    SetStepValues(block, step, values);
    // The bits of every double are taken after the step's inputs are set and before the call, for
    // ChangedInput to compare against.
    const std::vector<std::uint64_t> before = DoubleBits(block);
    const CallLabel label("step " + std::to_string(step + 1));
    CallOn(c, block, kCalculate);
    host::ResetFpState();
    if (!block.SignalsIntact()) {
      failure = "step " + std::to_string(step + 1) + ": Calculate wrote a signal";
    } else if (const std::size_t k = ChangedInput(block, roles, before); k != 0) {
      const DescribedVariable& variable = c.variables[k];
      failure = "step " + std::to_string(step + 1) + ": Calculate changed V" + std::to_string(k) + " (" +
                variable.name + ", described as " + RoleName(variable.role) + ") from " + BitsText(before[k]) + " to " +
                BitsText(block.Bits(k));
    }
  }
  if (block.record().InstanceSlot != nullptr) CallOn(c, block, kCleanup);
  if (!failure.empty()) return Fail(failure);
  return Pass(std::to_string(values.size()) + " Calculates on ordinary and edge values: every input as it was, " +
              "no signal written");
}

// What became of output k in the two calls of a step of CheckOutputs, in
// words, or an empty text when both calls wrote it and agree.
std::string OutputFault(HostBlock (&blocks)[2], const std::vector<DescribedVariable>& variables, std::size_t k) {
  const std::uint64_t got[2] = {blocks[0].Bits(k), blocks[1].Bits(k)};
  const std::string name = VariableName(k, variables);
  // Each block's output held a marker of its own before the call, so both markers still there
  // means no write; both stack patterns means a read of what the host left on the stack.
  if (got[0] == UnwrittenBits(1, k) && got[1] == UnwrittenBits(2, k))
    return "Calculate did not write " + name + ": it still holds what the host wrote there before the call, " +
           BitsText(got[0]) + " in one block, " + BitsText(got[1]) + " in the other";
  if (got[0] == StackBits(1) && got[1] == StackBits(2))
    return "Calculate wrote " + name + " from memory that it never set: it holds what the host left on the stack " +
           "before the call, " + BitsText(got[0]) + " in one block, " + BitsText(got[1]) +
           " in the other (a local that some path leaves unset)";
  // Equal bits, neither marker nor stack pattern, are what a sound write gives.
  if (got[0] == got[1]) return "";
  std::string text = name + " differs between two Calculates with the same inputs and history: " + BitsText(got[0]) +
                     " and " + BitsText(got[1]) +
                     " (read from memory that the call never set, or from state kept apart from the block)";
  // What it may have come from, where it is one of the host's own values.
  for (int call = 1; call <= 2; ++call) {
    const std::uint64_t was = got[call - 1];
    for (std::size_t j = 0; j < blocks[0].variables(); ++j)
      if (MustWrite(variables, j) && was == UnwrittenBits(call, j))
        text += "; the " + std::string(call == 1 ? "first" : "second") + " is what the host wrote into " +
                VariableName(j, variables) + " before the call";
    if (was == StackBits(call))
      text += "; the " + std::string(call == 1 ? "first" : "second") + " is what the host left on the stack";
  }
  return text;
}

// Every Calculate writes every output that the plug-in's file describes (a
// held output aside): two blocks with the same history get the same inputs,
// step after step, each output a signalling NaN of its own in each block
// (UnwrittenBits), and the stack below each call another (StackBits); after
// the two Calculates an output must hold neither, and the same bits in both.
Verdict CheckOutputs(CheckContext& c) {
  if (c.variables.empty())
    return Skip("the plug-in's file does not describe its variables, so which are outputs is unknown");
  HostBlock blocks[2] = {HostBlock(c.signature), HostBlock(c.signature)};
  if (c.variables.size() != blocks[0].variables())
    return Fail("the description has " + std::to_string(c.variables.size()) + " variables, the signature " +
                std::to_string(blocks[0].variables()));
  std::vector<std::size_t> outputs;
  for (std::size_t k = 0; k < blocks[0].variables(); ++k)
    if (MustWrite(c.variables, k)) outputs.push_back(k);
  if (outputs.empty()) return Skip("the plug-in's file describes no output that every Calculate writes");
  // Both blocks go through Init, then get the same inputs each step, so any difference between
  // them comes from what the call read beyond those inputs.
  for (HostBlock& block : blocks) CallOn(c, block, kInit);
  const std::vector<double> values = InputValues();
  std::string failure;
  for (std::size_t step = 0; step < values.size() && failure.empty(); ++step) {
    std::string entry;  // what the calls read, for the failure
    for (int b = 0; b < 2; ++b) {
      HostBlock& block = blocks[b];
      SetStepValues(block, step, values);
      // The markers are written after the inputs, so they replace whatever the step set in the
      // outputs; the entry text is taken from the first block only, with its markers in place.
      for (const std::size_t k : outputs) block.SetBits(k, UnwrittenBits(b + 1, k));
      if (b == 0) entry = EntryValues(block, c.variables);
      const CallLabel label("step " + std::to_string(step + 1) + (b == 0 ? "" : ", the second block"));
      // The stack below the call is filled with the block's own pattern, for OutputFault to
      // recognise.
      Call(c.plugin, block, kCalculate, nullptr, StackBits(b + 1));
      host::ResetFpState();
    }
    for (const std::size_t k : outputs)
      if (std::string fault = OutputFault(blocks, c.variables, k); !fault.empty()) {
        failure = "step " + std::to_string(step + 1) + " (" + entry + "): " + fault;
        break;
      }
  }
  // Both blocks are cleaned up where they hold an instance, before the verdict.
  for (HostBlock& block : blocks)
    if (block.record().InstanceSlot != nullptr) CallOn(c, block, kCleanup);
  if (!failure.empty()) return Fail(failure);
  return Pass(std::to_string(values.size()) + " steps of two blocks with the same history: every Calculate wrote " +
              std::to_string(outputs.size()) + (outputs.size() == 1 ? " output" : " outputs") +
              ", the same bits in both, whatever they held before");
}

}  // namespace

std::vector<Check> ContractChecks() {
  // Only binding runs without calling the plug-in or needing a signature; only edge-values needs
  // the revision; shape alone judges the signature; roles and outputs name when they are skipped.
  return {
      {.name = "shape",
       .verifies = "the plug-in accepts a StructureSignature ({SS} and 0 to 64 D, or the one given)",
       .needs_signature = true,
       .calls_plugin = true,
       .judges_signature = true,
       .run = CheckShape},
      {.name = "binding",
       .verifies = "at load it fetched the huge value once, into its own memory, and reported nothing",
       .run = CheckBinding},
      {.name = "revision",
       .verifies = "Init sets FlagByte bit 0 (revision 2) or leaves it (revision 1), and the guard is there exactly "
                   "for revision 1",
       .needs_signature = true,
       .calls_plugin = true,
       .run = CheckRevision},
      {.name = "unknown-modes",
       .verifies = "modes 3, 5, 6, 7 and the extremes answer Done and change nothing",
       .needs_signature = true,
       .calls_plugin = true,
       .run = CheckUnknownModes},
      {.name = "check-variables",
       .verifies = "CheckVariables accepts its own text and refuses near misses and no text, before Init, live and "
                   "after Cleanup",
       .needs_signature = true,
       .calls_plugin = true,
       .run = CheckCheckVariables},
      {.name = "storage",
       .verifies = "Calculate writes only doubles, at 2 mod 8, and follows a storage that moves",
       .needs_signature = true,
       .calls_plugin = true,
       .run = CheckStorage},
      {.name = "init-cleanup",
       .verifies = "Init, Calculate and Cleanup three times over on one record",
       .needs_signature = true,
       .calls_plugin = true,
       .run = CheckInitCleanup},
      {.name = "edge-values",
       .verifies = "Calculate on subnormals, extremes, infinities and NaN payloads: Done, only doubles written, the "
                   "state as promised",
       .needs_signature = true,
       .needs_revision = true,
       .calls_plugin = true,
       .run = CheckEdgeValues},
      {.name = "roles",
       .verifies = "Calculate keeps every input the plug-in's file describes as such, and writes no signal",
       .skipped_when = "the file does not describe the variables",
       .needs_signature = true,
       .calls_plugin = true,
       .run = CheckRoles},
      {.name = "outputs",
       .verifies = "every Calculate writes every output the plug-in's file describes (a held output aside), the "
                   "same whatever the output and the stack held before",
       .skipped_when = "the file does not describe the variables",
       .needs_signature = true,
       .calls_plugin = true,
       .run = CheckOutputs},
  };
}

}  // namespace vexb::blockhost
