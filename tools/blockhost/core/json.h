// The JSON that blockhost writes, its fields in the order they are written:
// the reports, and what inspect read of a file.
#pragma once

#include <nlohmann/json.hpp>

namespace vexb::blockhost {

using Json = nlohmann::ordered_json;

}  // namespace vexb::blockhost
