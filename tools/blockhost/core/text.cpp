/*
 * Implements the text helpers that are not inline: ASCII lower-casing, a plug-in path's stem, and
 * shell quoting of one word and of a whole command line.
 */
#include "core/text.h"

namespace vexb::blockhost {

std::string Lower(std::string text) {
  for (char& c : text) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// Either separator ends the folder. A dot at index 0 keeps the name whole, so ".hidden" stays
// ".hidden", while "a\x.tar.gz" gives "x.tar".
std::string Stem(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Quote(const std::string& word) {
  // A backslash is a path's separator on Windows and an escape to a POSIX
  // shell.
#if defined(_WIN32)
  const char* bare = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=.,/:\\";
#else
  const char* bare = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=.,/:";
#endif
  // An empty word is always quoted, so it still stays one argument.
  if (!word.empty() && word.find_first_not_of(bare) == std::string::npos) return word;
#if defined(_WIN32)
  return "\"" + word + "\"";
#else
  std::string quoted = "'";
  // Each ' closes the quoting, adds an escaped quote and reopens it: it's gives 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
#endif
}

std::string RepeatProgram(const std::vector<std::string>& command) {
  if (command.empty()) return "blockhost";
  std::string program;
  for (const std::string& word : command) program += (program.empty() ? "" : " ") + Quote(word);
  return program;
}

}  // namespace vexb::blockhost
