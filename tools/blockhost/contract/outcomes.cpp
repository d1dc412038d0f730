/*
 * Judges what a call into a plug-in left. DoubleBits snapshots each double's bits before a call,
 * and ChangedInput checks the block against that snapshot afterwards. FirstDifference names the
 * first variable whose bytes differ between two copies of the storage. The state functions compare
 * the floating-point words taken before and after a call.
 */
#include "contract/outcomes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/text.h"
#include "core/values.h"

namespace vexb::blockhost {

using host::FpState;
using host::HostBlock;

std::vector<std::uint64_t> DoubleBits(HostBlock& block) {
  std::vector<std::uint64_t> bits(block.variables());
  // A signal's entry stays 0; ChangedInput skips signals, so that value is never compared.
  for (std::size_t k = 0; k < block.variables(); ++k)
    if (!block.IsSignal(k)) bits[k] = std::bit_cast<std::uint64_t>(block.Get(k));
  return bits;
}

std::size_t ChangedInput(HostBlock& block, const std::vector<Role>& roles, const std::vector<std::uint64_t>& before) {
  // Bounded by both the roles and the block, so a description longer or shorter than the block
  // indexes past neither; `before` needs an entry for each of the block's variables.
  for (std::size_t k = 0; k < roles.size() && k < block.variables(); ++k)
    if (!block.IsSignal(k) && (roles[k] == Role::kInput || roles[k] == Role::kUnused) &&
        std::bit_cast<std::uint64_t>(block.Get(k)) != before[k])
      return k;
  return 0;
}

std::string FirstDifference(const HostBlock& block, const std::vector<DescribedVariable>& variables,
                            const std::vector<unsigned char>& a, const std::string& a_is,
                            const std::vector<unsigned char>& b, const std::string& b_is) {
  for (std::size_t k = 0; k < block.variables(); ++k) {
    const std::size_t at = block.Offset(k);
    const std::size_t size = block.IsSignal(k) ? 1 : 8;
    // A variable whose bytes reach past the end of either copy is passed over, as is one whose
    // bytes agree.
    if (at + size > a.size() || at + size > b.size() ||
        std::equal(a.begin() + long(at), a.begin() + long(at + size), b.begin() + long(at)))
      continue;
    const auto text = [&](const std::vector<unsigned char>& bytes) {
      if (block.IsSignal(k)) return "signal " + std::to_string(int(bytes[at]));
      std::uint64_t bits = 0;
      // Copied out rather than cast in place, so a double is read at any byte offset without
      // alignment or aliasing concerns.
      std::memcpy(&bits, bytes.data() + at, sizeof bits);
      return BitsText(bits);
    };
    return VariableName(k, variables) + ": " + text(a) + " " + a_is + ", " + text(b) + " " + b_is;
  }
  return "";
}

namespace {

std::string StateText(const FpState& s) {
  return "x87 control " + Hex(s.x87_control) + " status " + Hex(s.x87_status) + ", MXCSR " + Hex(s.mxcsr);
}

}  // namespace

std::string StateChange(const FpState& before, const FpState& after) {
  return "left " + StateText(after) + " (entered with " + StateText(before) + ")";
}

// Revision 1: every exception masked for the call, and the host's state back
// with no flag pending: the masks, the rounding and precision, and MXCSR with
// its flags cleared.
bool RestoredByGuard(const FpState& before, const FpState& after) {
  return after.x87_control == before.x87_control && after.mxcsr == (before.mxcsr & ~host::kSseFlags) &&
         (after.x87_status & host::kX87Pending) == 0;
}

// Revision 2: the control words untouched, the host's pending flags kept; the
// model may add flags.
bool UntouchedByCall(const FpState& before, const FpState& after) {
  const bool controls =
      after.x87_control == before.x87_control && (after.mxcsr & ~host::kSseFlags) == (before.mxcsr & ~host::kSseFlags);
  // Each flag set on entry must still be set. The AND keeps only the flags present both times, so
  // a cleared one makes it fall short of `before`, while flags the call adds drop out.
  const bool x87_kept =
      (after.x87_status & before.x87_status & host::kX87Flags) == (before.x87_status & host::kX87Flags);
  const bool sse_kept = (after.mxcsr & before.mxcsr & host::kSseFlags) == (before.mxcsr & host::kSseFlags);
  return controls && x87_kept && sse_kept;
}

}  // namespace vexb::blockhost
