/*
 * Loads a plug-in library by its absolute path, records which host services its binding called
 * while it loaded, and keeps its writable memory as it was right after that load. Load checks that
 * the file exists, opens it through Reload and requires the entry point. Fresh restores that kept
 * memory where it can and otherwise closes and reloads. BindingComplete and DescribeBinding judge
 * only the counts Reload recorded in `binding`.
 */
#include "plugin/loaded_plugin.h"

#include <filesystem>

#include "plugin/calls.h"
#include "process/process.h"

namespace vexb::blockhost {

void Load(LoadedPlugin& plugin, const std::string& path, const std::string& whole) {
  plugin.path = path;
  std::error_code error;
  // An absolute path, so that the platform loads this file and searches no
  // library path.
  plugin.absolute = whole.empty() ? std::filesystem::absolute(path, error).string() : whole;
  // The error_code overload does not throw, and a failed check also returns false, so a path that
  // cannot be examined is reported as missing.
  if (!std::filesystem::exists(plugin.absolute, error)) throw Error(kMissingFile, path + ": no such file");
  if (!Reload(plugin))
    throw Error(kNotLoadable, path + ": cannot be loaded: " + host::PluginLibrary::LastError(plugin.absolute));
  if (plugin.library.entry() == nullptr) throw Error(kNoEntryPoint, path + ": exports no vexbcppBlockEntryPoint");
}

bool Reload(LoadedPlugin& plugin) {
  // The counters are reset first so that `binding` holds only this load's service calls; During
  // names "the load" for a crash inside the library's own start-up.
  host::ResetServiceCalls();
  const During during("the load");
  const bool loaded = plugin.library.Open(plugin.absolute);
  plugin.binding = host::RecordedServiceCalls();
  // The snapshot is taken of the image that holds the entry point; with no entry, or when nothing
  // can be kept, it is cleared so that Fresh reloads instead of restoring. The result reflects
  // only the open, so Load checks the entry point itself.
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
  // A reload counts as fresh only if the entry point is found again.
  return Reload(plugin) && plugin.library.entry() != nullptr;
}

bool BindingComplete(const LoadedPlugin& plugin) {
  const host::ServiceCalls& calls = plugin.binding;
  // With huge = 1 and incompatible = 0 but huge_target in another module than the entry point, the
  // binding is still incomplete.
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
    // With huge = 2 and incompatible = 0 this yields "fetched the huge value 2 times into memory
    // outside the plug-in", since BindingComplete fails on the count.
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

}  // namespace vexb::blockhost
