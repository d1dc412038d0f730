// Helpers that every command and the worker use: words for a command line,
// names compared as Windows compares them, a file's bytes read safely, and
// the texts of numbers that reports share. The small ones are inline, so that
// the file reader (image/), which links nothing else of blockhost, uses them
// too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexb::blockhost {

// The text of each value of an enum, a row a value in the order of their
// numbers from 0, so that a value's row is found by its number; a
// static_assert holds each table to that order (InOrder).
template <class Enum>
struct EnumText {
  Enum value;
  const char* text;
};
// True when `table` (of EnumText, or of any rows with a `value`) lists every
// value from 0 to `last` once, in order.
template <class Row, std::size_t N, class Enum>
constexpr bool InOrder(const Row (&table)[N], Enum last) {
  for (std::size_t k = 0; k < N; ++k)
    if (static_cast<std::size_t>(table[k].value) != k) return false;
  return N == static_cast<std::size_t>(last) + 1;
}
// The text of `value` ("?" for a number past the table, which no value of
// the enum has).
template <class Enum, std::size_t N>
constexpr const char* TextOf(const EnumText<Enum> (&table)[N], Enum value) {
  const auto number = static_cast<std::size_t>(value);
  return number < N ? table[number].text : "?";
}
// The value whose text is `text`, or none.
template <class Enum, std::size_t N>
constexpr std::optional<Enum> ValueOf(const EnumText<Enum> (&table)[N], std::string_view text) {
  for (const EnumText<Enum>& row : table)
    if (text == row.text) return row.value;
  return std::nullopt;
}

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

// One of the N runs that share a command's work among machines (--shard
// K/N): it takes every `count`-th item of the work from the `index`-th,
// counting from 0: check the plug-in files, fuzz the lots of seeds. The
// whole work is shard 0 of 1.
struct Shard {
  unsigned index = 0;
  unsigned count = 1;
  bool Whole() const { return count == 1; }
  bool Takes(std::uint64_t item) const { return item % count == index; }
  // How many of `items` items this shard takes.
  std::uint64_t Size(std::uint64_t items) const { return items / count + (items % count > index ? 1 : 0); }
  // The items of `items` that this shard takes, in their order.
  template <class Item>
  std::vector<Item> Of(const std::vector<Item>& items) const {
    std::vector<Item> taken;
    for (std::size_t k = 0; k < items.size(); ++k)
      if (Takes(k)) taken.push_back(items[k]);
    return taken;
  }
  // "2/4".
  std::string Text() const { return std::to_string(index) + "/" + std::to_string(count); }
};

// `text` with its ASCII letters in lower case: how Windows compares file
// names and the names of DLLs.
std::string Lower(std::string text);

// The whole file as bytes: "" when it was read, else why not (only regular
// files of a bounded size are read, so a FIFO or a device never blocks).
std::string ReadBytes(const std::string& path, std::string& bytes);

// A word of a command line as a shell takes it back.
std::string Quote(const std::string& word);
// The program that repeats a request in one process: blockhost, or the
// workers' command (Supervisor::WorkerCommand) when they are another platform's
// blockhost.
std::string RepeatProgram(const std::vector<std::string>& command);

}  // namespace vexb::blockhost
