// What a plug-in file says of its variables (the description the build puts
// into it), read without loading it, and how the commands show it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "image/image.h"

namespace vexb::blockhost {

// What a plug-in file says of its variables, read without loading it; none
// when it says nothing or its file cannot be read (inspect says why).
std::optional<Description> FileDescription(const std::string& path);
// "vexb::models::PairSplit: V2 amount1 (input), V3 total1 (input), ..."
std::string DescriptionText(const Description& description);
// {"model":..., "signature":..., "variables":[{"name":..., "role":...}, ...]}
nlohmann::ordered_json DescriptionJson(const Description& description);

}  // namespace vexb::blockhost
