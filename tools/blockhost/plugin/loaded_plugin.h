// A plug-in loaded in this process against this host: the library, what its
// binding did at the load, and its state right after the load, which a fuzz
// run starts from. Only a worker loads a plug-in (worker/worker.h).
#pragma once

#include <string>

#include "core/error.h"
#include "host/host_services.h"
#include "host/plugin_library.h"
#include "plugin/snapshot.h"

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

}  // namespace vexb::blockhost
