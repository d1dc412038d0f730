#include "plugin/calls.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/text.h"
#include "core/values.h"
#include "host/fp_state.h"
#include "process/process.h"

namespace vexb::blockhost {

namespace {

std::function<void(const std::string&)> g_trace;

// What is told of every call while a TellCalls lives (`tell` set): the
// label of the calls and the step it names, and the description that names
// the values.
struct Telling {
  CallTeller tell;
  std::vector<DescribedVariable> variables;
  std::string label;
  int step = -1;
};
Telling g_telling;

// Fills the stack below the caller's frame, where the frames of the call
// that follows will be, with `bits`. Never inlined: its own frame is that
// memory.
[[gnu::noinline]] void PaintStack(std::uint64_t bits) {
  constexpr std::size_t kSlots = 2048;  // 16 KiB, far more than a model's frames take
  std::array<std::uint64_t, kSlots> below;
  volatile std::uint64_t* const slot = below.data();
  for (std::size_t i = 0; i < kSlots; ++i) slot[i] = bits;
}

// The call into the plug-in itself, after the stack is painted where asked.
std::int32_t Enter(const LoadedPlugin& plugin, BlockRecord& record, std::uint32_t mode, void* extra,
                   std::optional<std::uint64_t> stack) {
  if (stack) PaintStack(*stack);
  return plugin.library(mode, &record, extra);
}

// Tells the call about to be made (TellCalls): its label, what it is
// asked and, for Calculate, the values it reads on entry.
void TellCall(host::HostBlock& block, std::uint32_t mode, const std::string& asked) {
  std::string doing = g_telling.label.empty() ? asked : g_telling.label + ": " + asked;
  if (const std::string values = mode == kCalculate ? EntryValues(block, g_telling.variables) : ""; !values.empty())
    doing += " with " + values;
  g_telling.tell(doing, g_telling.step);
}

// The name of one of the four modes, or null: a text that lives for good,
// for the report of a crash or an exit inside the call.
const char* KnownModeName(std::uint32_t mode) {
  switch (mode) {
    case kInit:
      return "Init";
    case kCleanup:
      return "Cleanup";
    case kCalculate:
      return "Calculate";
    case kCheckVariables:
      return "CheckVariables";
    default:
      return nullptr;
  }
}

// What a call is, for the report of a crash or an exit inside it.
const char* Doing(std::uint32_t mode) {
  const char* name = KnownModeName(mode);
  return name != nullptr ? name : "an unknown mode";
}

unsigned long g_calls = 0;

std::string Pointer(const void* address) { return Hex(reinterpret_cast<std::uintptr_t>(address)); }

// The variables whose bytes a call changed, "V9 0 -> 10, ...".
std::string Changes(const host::HostBlock& block, const std::vector<unsigned char>& before,
                    const std::vector<unsigned char>& after) {
  std::string text;
  for (std::size_t k = 0; k < block.variables(); ++k) {
    const std::size_t at = block.Offset(k);
    const std::size_t size = block.IsSignal(k) ? 1 : 8;
    if (std::equal(before.data() + at, before.data() + at + size, after.data() + at)) continue;
    auto value = [&](const std::vector<unsigned char>& bytes) {
      return block.IsSignal(k) ? "signal " + std::to_string(int(bytes[at]))
                               : FormatDouble(host::HostBlock::Read(bytes.data() + at));
    };
    text += (text.empty() ? "" : ", ") + ("V" + std::to_string(k) + " " + value(before) + " -> " + value(after));
  }
  return text;
}

}  // namespace

void TraceCallsTo(std::function<void(const std::string&)> out) { g_trace = std::move(out); }

TellCalls::TellCalls(CallTeller tell, std::vector<DescribedVariable> variables) {
  g_telling = {std::move(tell), std::move(variables), "", -1};
}

TellCalls::~TellCalls() { g_telling = {}; }

bool TellingCalls() { return static_cast<bool>(g_telling.tell); }

void TellCallsPastCall(const std::string& doing) {
  if (g_telling.tell) g_telling.tell(g_telling.label.empty() ? doing : g_telling.label + ": " + doing, g_telling.step);
}

CallLabel::CallLabel(const std::string& text, int step) : cut_(g_telling.label.size()), step_(g_telling.step) {
  g_telling.label += (cut_ == 0 ? "" : ", ") + text;
  if (step >= 0) g_telling.step = step;
}

CallLabel::~CallLabel() {
  g_telling.label.resize(cut_);
  g_telling.step = step_;
}

std::string EntryValues(host::HostBlock& block, const std::vector<DescribedVariable>& variables) {
  const bool described = variables.size() == block.variables();
  std::string text;
  for (std::size_t k = 0; k < block.variables(); ++k) {
    if (block.IsSignal(k)) continue;
    const Role role = described ? variables[k].role : Role::kInput;
    if (role != Role::kInput && role != Role::kInputOutput && role != Role::kHeld) continue;
    text += (text.empty() ? "" : ", ") + (described ? variables[k].name : "V" + std::to_string(k)) + " = " +
            BitsText(block.Bits(k));
  }
  return text;
}

std::int32_t Call(const LoadedPlugin& plugin, host::HostBlock& block, std::uint32_t mode, void* extra,
                  std::optional<std::uint64_t> stack) {
  BlockRecord& record = block.record();
  const During during(Doing(mode));
  if (!g_trace && !g_telling.tell) return Enter(plugin, record, mode, extra, stack);

  // What the call is asked, said before it runs: a call that never comes
  // back is still in the trace, and named.
  std::string asked = ModeName(mode);
  if (mode == kCheckVariables)
    asked += extra != nullptr ? " \"" + std::string(static_cast<const char*>(extra)) + "\"" : " (no text)";
  if (g_telling.tell) {
    // Told in the host's own floating-point state: the call's may trap on
    // the first operation, or hold a pending exception for the plug-in.
    const host::FpEnvironment saved = host::SaveFpEnvironment();
    TellCall(block, mode, asked);
    host::RestoreFpEnvironment(saved);
  }
  if (!g_trace) return Enter(plugin, record, mode, extra, stack);

  const void* slot = record.InstanceSlot;
  const unsigned flag = record.FlagByte;
  const std::vector<unsigned char> before = block.StorageBytes(block.current());
  g_trace("call " + std::to_string(++g_calls) + ": " + asked);

  const std::int32_t result = Enter(plugin, record, mode, extra, stack);

  std::string text = " -> " + ResultName(result) + "; InstanceSlot " + Pointer(slot) + " -> " +
                     Pointer(record.InstanceSlot) + "; FlagByte " + Hex(flag) + " -> " + Hex(record.FlagByte);
  const std::string changes = Changes(block, before, block.StorageBytes(block.current()));
  if (!changes.empty()) text += "; changed " + changes;
  g_trace(text + "\n");
  return result;
}

std::string ModeName(std::uint32_t mode) {
  if (const char* name = KnownModeName(mode)) return name;
  return "mode " + (mode < 10 ? std::to_string(mode) : Hex(mode));
}

std::string ResultName(std::int32_t result) {
  return result == kDone ? "Done" : result == kBadVariables ? "BadVariables" : std::to_string(result);
}

}  // namespace vexb::blockhost
