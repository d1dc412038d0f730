// Every call blockhost makes into a plug-in for a block, and what is told
// and traced of each: the trace of `run --trace`, and the call a worker is
// about to make, told to its supervisor so that a call that never comes back
// is named.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/description.h"
#include "host/host_block.h"
#include "plugin/loaded_plugin.h"

namespace vexb::blockhost {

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
  TellCalls(CallTeller tell, std::vector<DescribedVariable> variables);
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

// The values a Calculate of `block` reads on entry, "a = 1 (0x1p+0), w =
// inf": its inputs, input-outputs and held outputs as `variables` describes
// them, or every double where they say nothing of this block.
std::string EntryValues(host::HostBlock& block, const std::vector<DescribedVariable>& variables);

// "Init", "Calculate", ..., or "mode 7"; "Done", "BadVariables" or the number.
std::string ModeName(std::uint32_t mode);
std::string ResultName(std::int32_t result);

}  // namespace vexb::blockhost
