/*
 * Builds one plot label per variable of a block, blank for signals, named from the plug-in file's
 * description only when it describes as many variables as the block has.
 */
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"

namespace vexb::blockhost {

std::vector<std::string> PlotLabels(const host::HostBlock& block, const std::optional<Description>& description) {
  // A description with another count of variables is ignored whole, so every label is then a bare
  // "Vk".
  const bool described = description && description->variables.size() == block.variables();
  std::vector<std::string> labels;
  for (std::size_t k = 0; k < block.variables(); ++k) {
    if (block.IsSignal(k)) {
      labels.emplace_back();
      continue;
    }
    const std::string name = described ? description->variables[k].name : "";
    labels.push_back("V" + std::to_string(k) + (name.empty() ? "" : " " + name));
  }
  return labels;
}

}  // namespace vexb::blockhost
