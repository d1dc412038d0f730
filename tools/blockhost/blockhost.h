// blockhost: a command-line host that loads block plug-ins, finds their block
// shape, checks their contract and runs them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "host/host_block.h"
#include "host/host_services.h"
#include "host/plugin_library.h"
#include "image/image.h"
#include "shared.h"
#include "worker/snapshot.h"

namespace vexb::blockhost {

// A plug-in loaded against this host, with what its binding did.
struct LoadedPlugin {
  host::PluginLibrary library;
  host::ServiceCalls binding;
  std::string path;      // as the user gave it
  std::string absolute;  // what the platform loaded
  // The image's writable memory right after this load: Fresh() writes it
  // back, which a fuzz run starts from.
  ModuleSnapshot loaded;
};

// Loads `path` (from `whole`, its whole path, where given) and makes sure
// that the entry point is there; throws Error otherwise.
void Load(LoadedPlugin& plugin, const std::string& path, const std::string& whole = "");
// Loads the same file again (after library.Close()), recording the binding
// of this load; false when it cannot be loaded.
bool Reload(LoadedPlugin& plugin);
// Puts the plug-in back into its state right after its load: the image's
// writable memory written back (snapshot.h says what that resets and what
// not), or, where it could not be kept, a reload; false when that fails.
bool Fresh(LoadedPlugin& plugin);

// The outcome of the binding in words, e.g. "fetched the huge value".
std::string DescribeBinding(const LoadedPlugin& plugin);
// True when the binding found every service: the huge value was fetched once,
// into the plug-in's own memory, and no incompatibility was reported.
bool BindingComplete(const LoadedPlugin& plugin);

// True when the plug-in's CheckVariables accepts `signature`.
bool Accepts(const LoadedPlugin& plugin, const std::string& signature);
// The first StructureSignature that the plug-in accepts among "{" + n "S" + m
// "D" + "}", m from 0 to 64, n = 2 first, then 0, 1 and 3 to 8.
std::optional<std::string> FindSignature(const LoadedPlugin& plugin);
// The given signature if the plug-in accepts it, else the one found; throws
// Error (kUsage, kSignatureRefused) when there is none.
std::string ResolveSignature(const LoadedPlugin& plugin, const std::optional<std::string>& given);

// Where entry-point calls are traced, one line each, written in two pieces:
// what is called before the call, what it did after it. Empty turns tracing
// off.
void TraceCallsTo(std::function<void(const std::string&)> out);

// While one lives, every call into the plug-in is told before it is made:
// "step 5, block 2: Calculate with a = 1 (0x1p+0), w = inf" (the label of
// the calls, CallLabel; the mode; for Calculate the values it reads on
// entry, named as `variables` names them), with the index of the fuzz
// run's step (-1 elsewhere). A call that never comes back is then named
// by what was told last.
using CallTeller = std::function<void(const std::string& doing, int step)>;
class TellCalls {
 public:
  TellCalls(CallTeller tell, std::vector<image::DescribedVariable> variables);
  ~TellCalls();
  TellCalls(const TellCalls&) = delete;
  TellCalls& operator=(const TellCalls&) = delete;
};
// True while calls are told: a caller builds its labels only then.
bool TellingCalls();
// Tells calls about to be made past Call (from several threads at once),
// `doing` after the current label, so that one that never comes back is
// not taken for the call told before them.
void TellCallsPastCall(const std::string& doing);
// The label of the calls made while it lives, after the label around it:
// "seed 5" then "step 12, block 2" label a call "seed 5, step 12, block 2";
// `step` is the index of the fuzz run's step the calls are part of.
class CallLabel {
 public:
  explicit CallLabel(const std::string& text, int step = -1);
  ~CallLabel();
  CallLabel(const CallLabel&) = delete;
  CallLabel& operator=(const CallLabel&) = delete;

 private:
  std::size_t cut_;
  int step_;
};

// Every call blockhost makes into a plug-in for a block goes through here, so
// that a trace sees them all. With `stack`, the stack that the plug-in's
// frames take is first filled with those bits, so that a value that the
// plug-in reads there without setting it shows as them.
std::int32_t Call(const LoadedPlugin& plugin, host::HostBlock& block, std::uint32_t mode, void* extra = nullptr,
                  std::optional<std::uint64_t> stack = std::nullopt);

// "V8 (limited)", or "V8" where `variables` (the plug-in's description of
// its variables, empty when there is none) does not name it.
std::string VariableName(std::size_t k, const std::vector<image::DescribedVariable>& variables);
// The values a Calculate of `block` reads on entry, "a = 1 (0x1p+0), w =
// inf": its inputs, input-outputs and held outputs as `variables` describes
// them, or every double where they say nothing of this block.
std::string EntryValues(host::HostBlock& block, const std::vector<image::DescribedVariable>& variables);

// "Init", "Calculate", ..., or "mode 7"; "Done", "BadVariables" or the number.
std::string ModeName(std::uint32_t mode);
std::string ResultName(std::int32_t result);

// The platform blockhost was built for, as the SDK names it: "windows-32",
// "windows-64", "linux-64", "linux-32".
const char* Platform();

}  // namespace vexb::blockhost
