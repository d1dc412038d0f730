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

#include "core/description.h"
#include "core/verdict.h"
#include "host/host_block.h"
#include "plugin/calls.h"
#include "plugin/loaded_plugin.h"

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
  std::vector<DescribedVariable> variables;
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
// Init, Calculate and Cleanup on `block`: what went wrong, or none.
std::optional<std::string> LifecycleFault(CheckContext& c, host::HostBlock& block);
// Revision as the record shows it: FlagByte 0x80 before Init; 0x80 after it
// is revision 1, 0x81 revision 2, anything else a fault (0).
int RevisionByFlag(const LoadedPlugin& plugin, const std::string& signature, unsigned& flag_after);
// A revision-2 host that masks everything, rounds toward zero and has flags
// pending.
void EnterMaskedTowardZeroWithFlags();

}  // namespace vexb::blockhost
