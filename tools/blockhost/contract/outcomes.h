// What a call into a plug-in leaves, as the contract judges it, for the
// checks and the fuzzer alike: the inputs it must keep and the outputs it
// must write, the bytes outside the variables, the record's flag, and the
// floating-point state each revision promises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <vexblocks/service_names.h>

#include "core/description.h"
#include "host/fp_state.h"
#include "host/host_block.h"

namespace vexb::blockhost {

// The bits of each double of the current storage (0 for a signal), to hold
// them to what a call leaves.
std::vector<std::uint64_t> DoubleBits(host::HostBlock& block);
// The first variable whose role in `roles` (the plug-in's description) says
// Calculate keeps it, an input or an unused one, and whose bits are no longer
// `before`'s; 0 when there is none (V0 is a signal).
std::size_t ChangedInput(host::HostBlock& block, const std::vector<Role>& roles,
                         const std::vector<std::uint64_t>& before);
// True where `variables` describes a variable of this block that every
// Calculate must write (an output; a held one is kept as it stands).
inline bool MustWrite(const std::vector<DescribedVariable>& variables, std::size_t k) {
  return k < variables.size() && variables[k].role == Role::kOutput;
}
// The first variable whose bytes differ between `a` and `b`, two copies of
// the storage of a block of this shape (StorageBytes), in words: "V7 (mix):
// 0.5 (0x1p-1) A_IS, 0.5000000000000001 (0x1.0000000000001p-1) B_IS"; empty
// when they agree.
std::string FirstDifference(const host::HostBlock& block, const std::vector<DescribedVariable>& variables,
                            const std::vector<unsigned char>& a, const std::string& a_is,
                            const std::vector<unsigned char>& b, const std::string& b_is);
// Whether that revision guards the floating-point state (false when unknown).
inline bool Guards(int revision) {
  const RevisionFacts* facts = FindRevision(revision);
  return facts != nullptr && facts->guard;
}
// The bits Init sets in FlagByte under that revision (none when unknown).
inline unsigned InitFlag(int revision) {
  const RevisionFacts* facts = FindRevision(revision);
  return facts != nullptr ? facts->init_flag : 0u;
}
// "a byte outside the variables or the record's fields changed: storage 0,
// byte 26 (after V5)", or an empty text when the block's guard bytes are
// intact.
inline std::string StrayWriteText(const host::HostBlock& block) {
  const std::string where = block.StrayWrite();
  return where.empty() ? where : "a byte outside the variables or the record's fields changed: " + where;
}
// The floating-point state a revision promises after a call.
bool RestoredByGuard(const host::FpState& before, const host::FpState& after);
bool UntouchedByCall(const host::FpState& before, const host::FpState& after);
// What a call did to the floating-point state, for a failure's detail:
// "left x87 control ... (entered with ...)".
std::string StateChange(const host::FpState& before, const host::FpState& after);

}  // namespace vexb::blockhost
