#include "core/file_bytes.h"

#include <filesystem>
#include <fstream>

namespace vexb::blockhost {

// The most bytes a file may have to be read: a thousand times a plug-in's.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

// Why the file is not read, before a byte of it is: anything but a regular
// file (a FIFO blocks, a device may never end), and a file larger than
// kMaxFileBytes. What is read stops there too, should the
// file grow meanwhile.
std::optional<std::string> ReadBytes(const std::string& path, std::string& bytes) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error) return "the file cannot be read: " + error.message();
  if (!fs::is_regular_file(status)) {
    const fs::file_type type = status.type();
    return std::string("not a regular file but ") +
           (type == fs::file_type::directory   ? "a folder"
            : type == fs::file_type::fifo      ? "a FIFO"
            : type == fs::file_type::character ? "a character device"
            : type == fs::file_type::block     ? "a block device"
            : type == fs::file_type::socket    ? "a socket"
                                               : "no file") +
           ": only regular files are read";
  }
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return "the file cannot be read: " + error.message();
  if (size > kMaxFileBytes)
    return std::to_string(size) + " bytes, more than the " + std::to_string(kMaxFileBytes) +
           " a file may have to be read";
  std::ifstream file(path, std::ios::binary);
  if (!file) return "the file cannot be opened";
  bytes.assign(std::size_t(size), '\0');
  file.read(bytes.data(), std::streamsize(size));
  bytes.resize(std::size_t(file.gcount()));
  if (file.bad()) return "the file cannot be read";
  return std::nullopt;
}

}  // namespace vexb::blockhost
