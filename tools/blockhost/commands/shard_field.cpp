/*
 * Builds the JSON field that places a shard's report among its command's shards.
 */
#include "commands/commands.h"

namespace vexb::blockhost {

Json ShardField(const Shard& shard, const std::vector<std::string>& plugins, const Json& options) {
  // A whole run gets an empty object, so it adds no field.
  if (shard.Whole()) return Json::object();
  return {{"shard", {{"index", shard.index}, {"count", shard.count}, {"plugins", plugins}, {"options", options}}}};
}

}  // namespace vexb::blockhost
