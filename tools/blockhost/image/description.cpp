/*
 * Reads a plug-in file's variable description without loading the plug-in, and renders it as a
 * line of text or as JSON; a file that cannot be read or parsed yields none.
 */
#include "image/description.h"

#include "core/file_bytes.h"

namespace vexb::blockhost {

std::optional<Description> FileDescription(const std::string& path) {
  std::string bytes;
  // A truthy result from ReadBytes means the read failed; its reason is dropped here.
  if (ReadBytes(path, bytes)) return std::nullopt;
  try {
    return image::Read(bytes).description;
  } catch (const image::ReadError&) {
    return std::nullopt;
  }
}

std::string DescriptionText(const Description& description) {
  std::string text = description.model + ":";
  for (std::size_t k = 0; k < description.variables.size(); ++k) {
    const DescribedVariable& variable = description.variables[k];
    // Signals are skipped, but k still counts them, so [signal, signal, amount1] gives "model: V2
    // amount1 (input)".
    if (variable.role == Role::kSignal) continue;
    // Only the first entry shown directly follows the colon, so it gets no comma.
    text += (text.back() == ':' ? " V" : ", V") + std::to_string(k) + " " + variable.name + " (" +
            RoleName(variable.role) + ")";
  }
  return text;
}

nlohmann::ordered_json DescriptionJson(const Description& description) {
  nlohmann::ordered_json variables = nlohmann::ordered_json::array();
  for (const DescribedVariable& variable : description.variables)
    variables.push_back({{"name", variable.name}, {"role", RoleName(variable.role)}});
  return {{"model", description.model}, {"signature", description.signature}, {"variables", variables}};
}

}  // namespace vexb::blockhost
