// A file's bytes, read safely.
#pragma once

#include <optional>
#include <string>

namespace vexb::blockhost {

// Reads the whole file into `bytes`; answers why it could not, or none when
// it was read. Only regular files of a bounded size are read, so that a FIFO
// or a device never blocks.
std::optional<std::string> ReadBytes(const std::string& path, std::string& bytes);

}  // namespace vexb::blockhost
