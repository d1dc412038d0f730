// Files and texts as the tests read and write them.
#pragma once

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vexb::test {

// A folder of the test program's own under the system's temporary folder,
// `name_<process id>`, made on first use.
inline const std::filesystem::path& TemporaryFolder(const std::string& name) {
  static const std::filesystem::path folder = [&] {
#if defined(_WIN32)
    const int process = _getpid();
#else
    const int process = getpid();
#endif
    std::filesystem::path path = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(process));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// The whole of a file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Writes `bytes` to `path`, making its folder first.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// What a compiler or CMake said, each run of blanks and line ends one blank
// (CMake wraps a message's lines), without a blank at either end.
inline std::string OneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!blank)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace vexb::test
