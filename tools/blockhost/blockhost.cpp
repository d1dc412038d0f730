#include "blockhost.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "process/process.h"
#include "checks/values.h"
#include "host/fp_state.h"

namespace vexb::blockhost {

void Load(LoadedPlugin& plugin, const std::string& path, const std::string& whole) {
  plugin.path = path;
  std::error_code error;
  // An absolute path, so that the platform loads this file and searches no
  // library path.
  plugin.absolute = whole.empty() ? std::filesystem::absolute(path, error).string() : whole;
  if (!std::filesystem::exists(plugin.absolute, error)) throw Error(kMissingFile, path + ": no such file");
  if (!Reload(plugin))
    throw Error(kNotLoadable, path + ": cannot be loaded: " + host::PluginLibrary::LastError(plugin.absolute));
  if (plugin.library.entry() == nullptr) throw Error(kNoEntryPoint, path + ": exports no vexbcppBlockEntryPoint");
}

bool Reload(LoadedPlugin& plugin) {
  host::ResetServiceCalls();
  const During during("the load");
  const bool loaded = plugin.library.Open(plugin.absolute);
  plugin.binding = host::RecordedServiceCalls();
  if (!loaded || plugin.library.entry() == nullptr ||
      !plugin.loaded.Take(reinterpret_cast<const void*>(plugin.library.entry())))
    plugin.loaded = {};
  return loaded;
}

bool Fresh(LoadedPlugin& plugin) {
  if (plugin.loaded.taken() && plugin.library.loaded()) {
    plugin.loaded.Restore();
    return true;
  }
  plugin.library.Close();
  return Reload(plugin) && plugin.library.entry() != nullptr;
}

bool BindingComplete(const LoadedPlugin& plugin) {
  const host::ServiceCalls& calls = plugin.binding;
  return calls.huge == 1 && calls.incompatible == 0 &&
         host::PluginLibrary::ModuleOf(calls.huge_target) ==
             host::PluginLibrary::ModuleOf(reinterpret_cast<const void*>(plugin.library.entry()));
}

std::string DescribeBinding(const LoadedPlugin& plugin) {
  const host::ServiceCalls& calls = plugin.binding;
  if (calls.huge == 0 && calls.incompatible == 0) return "no host service called";
  std::string text;
  if (calls.huge > 0) {
    text = "fetched the huge value";
    if (calls.huge == 1 && calls.incompatible == 0) text += " (every service found)";
    if (calls.huge > 1) text += " " + std::to_string(calls.huge) + " times";
    if (plugin.library.entry() != nullptr && !BindingComplete(plugin) && calls.incompatible == 0)
      text += " into memory outside the plug-in";
  }
  if (calls.incompatible > 0) {
    if (!text.empty()) text += ", and ";
    text += "reported an incompatible host";
    if (calls.incompatible > 1) text += " " + std::to_string(calls.incompatible) + " times";
  }
  return text;
}

bool Accepts(const LoadedPlugin& plugin, const std::string& signature) {
  host::HostBlock block("{}");
  std::string text = signature;
  return Call(plugin, block, kCheckVariables, text.data()) == kDone;
}

namespace {

std::function<void(const std::string&)> g_trace;

// What is told of every call while a TellCalls lives (`tell` set): the
// label of the calls and the step it names, and the description that names
// the values.
struct Telling {
  CallTeller tell;
  std::vector<image::DescribedVariable> variables;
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

std::optional<std::string> FindSignature(const LoadedPlugin& plugin) {
  for (int signals : {2, 0, 1, 3, 4, 5, 6, 7, 8})
    for (int doubles = 0; doubles <= 64; ++doubles) {
      const std::string text = "{" + std::string(signals, 'S') + std::string(doubles, 'D') + "}";
      if (Accepts(plugin, text)) return text;
    }
  return std::nullopt;
}

std::string ResolveSignature(const LoadedPlugin& plugin, const std::optional<std::string>& given) {
  if (given) {
    if (!host::IsSignatureText(*given))
      throw Error(kUsage, "--signature " + *given + ": not '{', S and D letters, '}'");
    if (!Accepts(plugin, *given)) throw Error(kSignatureRefused, plugin.path + ": refuses the signature " + *given);
    return *given;
  }
  if (std::optional<std::string> found = FindSignature(plugin)) return *found;
  throw Error(kSignatureRefused, plugin.path +
                                     ": accepts no signature (tried {SS} to {SS + 64 D}, "
                                     "with 0 to 8 leading S)");
}

void TraceCallsTo(std::function<void(const std::string&)> out) { g_trace = std::move(out); }

TellCalls::TellCalls(CallTeller tell, std::vector<image::DescribedVariable> variables) {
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

std::string VariableName(std::size_t k, const std::vector<image::DescribedVariable>& variables) {
  std::string name = "V" + std::to_string(k);
  if (k < variables.size()) name += " (" + variables[k].name + ")";
  return name;
}

std::string EntryValues(host::HostBlock& block, const std::vector<image::DescribedVariable>& variables) {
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

const char* Platform() {
#if defined(_WIN32)
#define VEXB_SYSTEM "windows-"
#else
#define VEXB_SYSTEM "linux-"
#endif
#if defined(__x86_64__)
  return VEXB_SYSTEM "64";
#elif defined(__i386__)
  return VEXB_SYSTEM "32";
#else
  return VEXB_SYSTEM "other";
#endif
#undef VEXB_SYSTEM
}

}  // namespace vexb::blockhost
