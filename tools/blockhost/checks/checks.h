// The checks of `blockhost check`: one registry of their names, what each
// verifies, when it is skipped and the function that runs it. The functions
// run in a worker process, which has the plug-in loaded; each works on blocks
// of its own, with guard bytes around the record and the storage so that a
// stray write is seen.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "blockhost.h"
#include "host/fp_state.h"
#include "image/image.h"
#include "report/report.h"
#include <vexblocks/service_names.h>

namespace vexb::blockhost {

// What a check is given.
struct CheckContext {
  LoadedPlugin& plugin;
  std::string signature;
  bool signature_given;                   // by --signature, rather than found
  int revision;                           // as Init marks the record; 0 when unknown
  std::optional<std::string> references;  // folder of reference runs
  // What the plug-in's file says of its variables: name and role of each,
  // none when it says nothing.
  std::vector<image::DescribedVariable> variables;
  // A check made of many runs calls it after each: the supervisor's time
  // limit then holds for each run, not for all of them.
  std::function<void()> progress = [] {};
};

// A check as the registry knows it: what `check` needs to know of it to
// run it, skip it, repeat it and report it, so that no command asks for a
// check by its name.
struct Check {
  const char* name;
  const char* verifies;
  const char* skipped_when = "";  // empty when it always runs
  bool needs_signature = false;
  bool needs_revision = false;  // judges the state by the revision Init marks
  bool calls_plugin = false;    // false: it only reads what the load recorded
  // It judges the signature itself: without one it fails with the reason
  // (the others are skipped), and when it fails a given signature, the
  // plug-in has no signature for the checks after it.
  bool judges_signature = false;
  // It starts threads of its own: skipped where a worker cannot start a
  // second thread (Supervisor::ThreadsRefusal).
  bool needs_threads = false;
  // It runs the plug-in against the --references folder: the command that
  // repeats it gives the folder, and the HTML report draws its run.
  bool uses_references = false;
  Verdict (*run)(CheckContext&) = nullptr;
};

// Every check, in the order they run.
const std::vector<Check>& Checks();
// The check of that name, or null.
const Check* FindCheck(const std::string& name);

// The checks by area, each file's list in its order.
std::vector<Check> ContractChecks();  // shape, binding, revision, ..., edge-values
std::vector<Check> FpChecks();        // fp-state, fp-pending
std::vector<Check> ProcessChecks();   // misaligned-stack, threads, load-cycles

// Starts, with no work, the threads that the threads check starts: asked of
// a worker that holds no plug-in, before that check, where a platform may
// die of threads. The same number as often, so that a platform that lets a
// few threads through by chance is not taken for one that runs the check.
void StartTheCheckThreads();
std::vector<Check> FuzzChecks();       // fuzz
std::vector<Check> ReferenceChecks();  // reference

// Helpers the areas share.
inline std::int32_t CallOn(CheckContext& c, host::HostBlock& block, std::uint32_t mode, void* extra = nullptr) {
  return Call(c.plugin, block, mode, extra);
}
// Doubles from the edges of the range: subnormals, the smallest normal, the
// largest finite, infinities, NaNs with payloads (quiet and signalling),
// zeros of both signs.
std::vector<double> EdgeValues();
// Texts that CheckVariables must refuse: the plug-in's own with one letter
// more or fewer, in lower case, with blanks, cut short, a brace more, empty.
std::vector<std::string> NearMisses(const std::string& own);
// Modes that do nothing: the unused ones and the extremes.
inline constexpr std::uint32_t kIdleModes[] = {3u, 5u, 6u, 7u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
// A mode that means nothing, called to see what the entry point does before
// it looks at the mode: revision 1's floating-point guard, seen alone.
inline constexpr std::uint32_t kProbeMode = 9u;
// The bits of each double of the current storage (0 for a signal), to hold
// them to what a call leaves.
std::vector<std::uint64_t> DoubleBits(host::HostBlock& block);
// The first variable whose role in `roles` (the plug-in's description) says
// Calculate keeps it, an input or an unused one, and whose bits are no longer
// `before`'s; 0 when there is none (V0 is a signal).
std::size_t ChangedInput(host::HostBlock& block, const std::vector<Role>& roles,
                         const std::vector<std::uint64_t>& before);
// Gives every double of both copies a distinct ordinary value.
void FillDoubles(host::HostBlock& block, double base);
// The values of the checks that go through steps of inputs: ordinary ones,
// then the edges of the range (EdgeValues).
std::vector<double> InputValues();
// Gives every double of the current copy a value of `values` for step
// `step`: each variable another one, each step rotated.
void SetStepValues(host::HostBlock& block, std::size_t step, const std::vector<double>& values);

// What the host writes into an output before a Calculate that must write
// it: signalling NaNs, which no arithmetic gives (it quiets them), a
// payload for each variable and for each of two calls (`call` 1 or 2), so
// that an output that a call leaves as it was, or writes from what it held,
// shows as such.
constexpr std::uint64_t UnwrittenBits(int call, std::size_t k) {
  return 0x7FF05E0000000000ull | std::uint64_t(call) << 16 | std::uint64_t(k);
}
// What the stack holds before each of those two calls: a signalling NaN
// whose two halves are the same, so that a double read at any 4-byte offset
// of it is the same NaN.
constexpr std::uint64_t StackBits(int call) { return 0x7FF05AC07FF05AC0ull + (std::uint64_t(call) << 32) + call; }
// True where `variables` describes a variable of this block that every
// Calculate must write (an output; a held one is kept as it stands).
inline bool MustWrite(const std::vector<image::DescribedVariable>& variables, std::size_t k) {
  return k < variables.size() && variables[k].role == Role::kOutput;
}
// The first variable whose bytes differ between `a` and `b`, two copies of
// the storage of a block of this shape (StorageBytes), in words: "V7 (mix):
// 0.5 (0x1p-1) A_IS, 0.5000000000000001 (0x1.0000000000001p-1) B_IS"; empty
// when they agree.
std::string FirstDifference(const host::HostBlock& block, const std::vector<image::DescribedVariable>& variables,
                            const std::vector<unsigned char>& a, const std::string& a_is,
                            const std::vector<unsigned char>& b, const std::string& b_is);
// Init, Calculate and Cleanup on `block`; an empty text, or what went wrong.
std::string Lifecycle(CheckContext& c, host::HostBlock& block);
// Revision as the record shows it: FlagByte 0x80 before Init; 0x80 after it
// is revision 1, 0x81 revision 2, anything else a fault (0).
int RevisionByFlag(const LoadedPlugin& plugin, const std::string& signature, unsigned& flag_after);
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
// A revision-2 host that masks everything, rounds toward zero and has flags
// pending.
void EnterMaskedTowardZeroWithFlags();
std::string StateChange(const host::FpState& before, const host::FpState& after);

}  // namespace vexb::blockhost
