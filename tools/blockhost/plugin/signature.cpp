/*
 * Finds the structure signature a plug-in accepts by passing candidate texts to its CheckVariables
 * on an empty host block and taking a kDone result as acceptance. ResolveSignature checks a given
 * text's form before asking the plug-in, and otherwise searches.
 */
#include "plugin/signature.h"

#include "host/host_block.h"
#include "plugin/calls.h"

namespace vexb::blockhost {

bool Accepts(const LoadedPlugin& plugin, const std::string& signature) {
  host::HostBlock block("{}");
  // Call takes a mutable pointer, so a copy of the text is passed.
  std::string text = signature;
  return Call(plugin, block, kCheckVariables, text.data()) == kDone;
}

std::optional<std::string> FindSignature(const LoadedPlugin& plugin) {
  // A plug-in that accepts "{SSDDD}" is found on the fourth call (two S, then 0 to 3 D); one that
  // accepts nothing costs 9 × 65 = 585 calls.
  for (int signals : {2, 0, 1, 3, 4, 5, 6, 7, 8})
    for (int doubles = 0; doubles <= 64; ++doubles) {
      const std::string text = "{" + std::string(signals, 'S') + std::string(doubles, 'D') + "}";
      if (Accepts(plugin, text)) return text;
    }
  return std::nullopt;
}

std::string ResolveSignature(const LoadedPlugin& plugin, const std::optional<std::string>& given) {
  if (given) {
    // The form is checked first, so a malformed text is a usage error rather than a refusal by the
    // plug-in.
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

}  // namespace vexb::blockhost
