// Texts that every room of blockhost writes: words joined and split,
// numbers in hexadecimal and seconds, names compared as Windows compares
// them, a plug-in file's name, and a word of a command line as a shell takes
// it back. The small ones are inline, so that the file reader (image/) and
// the tests' judge, which link nothing else of blockhost, use them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vexb::blockhost {

// The words with `separator` between them: the other way of Split.
inline std::string Join(const std::vector<std::string>& words, std::string_view separator) {
  std::string text;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) text += separator;
    text += words[k];
  }
  return text;
}

// `value` in hexadecimal, "0x1F"; with `digits`, at least that many digits,
// "0x001F".
inline std::string Hex(std::uint64_t value, int digits = 0) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// A time in seconds: the shortest text ("0.5", "20"), or with `decimals`
// that many digits after the point ("0.500", as JUnit's times).
inline std::string Seconds(double seconds, int decimals = -1) {
  char text[64];
  if (decimals < 0) {
    std::snprintf(text, sizeof text, "%g", seconds);
  } else {
    std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
  }
  return text;
}

// The parts of `text` between the separators: "a,,b" is "a", "" and "b"; an
// empty text is one empty part.
inline std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// `text` with its ASCII letters in lower case: how Windows compares file
// names and the names of DLLs.
std::string Lower(std::string text);

// A plug-in file's name without folder and extension, whichever separator
// the path uses: the name that manifests, corpus files and JUnit class names
// go by.
std::string Stem(const std::string& path);

// A word of a command line as a shell takes it back.
std::string Quote(const std::string& word);
// The program that repeats a request in one process: blockhost, or the
// workers' command (Supervisor::WorkerCommand) when they are another platform's
// blockhost.
std::string RepeatProgram(const std::vector<std::string>& command);

}  // namespace vexb::blockhost
