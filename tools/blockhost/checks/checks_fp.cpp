// The floating-point checks: the state every call leaves, and revision 1
// entered with an unmasked x87 exception pending.
#include "checks/checks.h"
#include "contract/outcomes.h"

namespace vexb::blockhost {

using host::FpState;
using host::HostBlock;

namespace {

// A call with its entry state and the state it must leave.
struct FpCall {
  const char* what;
  std::uint32_t mode;
  bool good_text;
};

constexpr FpCall kFpCalls[] = {
    {"Init", kInit, false},
    {"CheckVariables (own)", kCheckVariables, true},
    {"CheckVariables (other)", kCheckVariables, false},
    {"Calculate (overflowing)", kCalculate, false},
    {"unknown mode", 7, false},
    {"Cleanup", kCleanup, false},
};

// Doubles whose arithmetic overflows in any model: 1e308, 1e308, -1e308, ...
void FillOverflowing(HostBlock& block) {
  for (std::size_t k = 0; k < block.variables(); ++k)
    if (!block.IsSignal(k)) block.Set(k, 1e308 * (k % 3 == 2 ? -1.0 : 1.0));
}

// Runs every call of kFpCalls on one block, each entered from the state that
// `enter` sets, and answers the first call that left a state other than
// `expected` says, or an empty text.
template <class Enter, class Expected>
std::string FpRun(CheckContext& c, Enter enter, Expected expected) {
  HostBlock block(c.signature);
  FillOverflowing(block);
  std::string failure;
  for (const FpCall& call : kFpCalls) {
    std::string text = call.good_text ? c.signature : "{SD}";
    enter();
    const FpState before = host::ReadFpState();
    CallOn(c, block, call.mode, call.mode == kCheckVariables ? text.data() : nullptr);
    const FpState after = host::ReadFpState();
    host::ResetFpState();
    if (!expected(call, before, after) && failure.empty())
      failure = std::string(call.what) + " " + StateChange(before, after);
  }
  return failure;
}

}  // namespace

// A revision-2 host that masks everything, rounds toward zero and has flags
// pending.
void EnterMaskedTowardZeroWithFlags() {
  host::WriteFpControl(0x0F7F, 0x1F80 | 0x6000);
  host::RaiseFlagsMasked();
}

namespace {

bool Restored(const FpCall&, const FpState& before, const FpState& after) { return RestoredByGuard(before, after); }

Verdict CheckFpState(CheckContext& c) {
  if (c.revision == 0) return Fail("revision unknown, state not judged");
  if (Guards(c.revision)) {
    std::string failure = FpRun(c, host::UnmaskAllRoundTowardZero, Restored);
    if (failure.empty())
      failure = FpRun(
          c,
          [] {
            host::ResetFpState();
            host::RaiseFlagsMasked();
          },
          Restored);
    if (!failure.empty()) return Fail(failure);
    return Pass("after every call from an unmasked host: the host's masks and rounding back, no flag pending");
  }
  const std::string failure =
      FpRun(c, EnterMaskedTowardZeroWithFlags, [](const FpCall& call, const FpState& before, const FpState& after) {
        return UntouchedByCall(before, after) && (call.mode == kCalculate || after.mxcsr == before.mxcsr);
      });
  if (!failure.empty()) return Fail(failure);
  return Pass("after every call: the host's masks, rounding and pending flags untouched");
}

Verdict CheckFpPending(CheckContext& c) {
  if (!Guards(c.revision))
    return Skip(c.revision != 0
                    ? "revision " + std::to_string(c.revision) + " leaves the floating-point state to the host"
                    : "revision unknown");
  const std::string failure = FpRun(c, host::EnterWithPendingX87Exception, Restored);
  if (!failure.empty()) return Fail(failure);
  return Pass("entered with an unmasked x87 exception pending: no trap, the host's masks back, nothing pending");
}

}  // namespace

std::vector<Check> FpChecks() {
  return {
      {.name = "fp-state",
       .verifies = "the floating-point state after every mode: restored with no flag pending (revision 1) or untouched "
                   "(revision 2)",
       .needs_signature = true,
       .needs_revision = true,
       .calls_plugin = true,
       .run = CheckFpState},
      {.name = "fp-pending",
       .verifies = "revision 1 entered with an unmasked x87 exception pending: no trap, the host's state back",
       .skipped_when = "revision 2, which leaves the state to the host",
       .needs_signature = true,
       .needs_revision = true,
       .calls_plugin = true,
       .run = CheckFpPending},
  };
}

}  // namespace vexb::blockhost
