// The block's shape a loaded plug-in accepts: its StructureSignature, given
// or found by asking the plug-in.
#pragma once

#include <optional>
#include <string>

#include "plugin/loaded_plugin.h"

namespace vexb::blockhost {

// True when the plug-in's CheckVariables accepts `signature`.
bool Accepts(const LoadedPlugin& plugin, const std::string& signature);
// The first StructureSignature that the plug-in accepts among "{" + n "S" + m
// "D" + "}", m from 0 to 64, n = 2 first, then 0, 1 and 3 to 8.
std::optional<std::string> FindSignature(const LoadedPlugin& plugin);
// The given signature if the plug-in accepts it, else the one found; throws
// Error (kUsage, kSignatureRefused) when there is none.
std::string ResolveSignature(const LoadedPlugin& plugin, const std::optional<std::string>& given);

}  // namespace vexb::blockhost
