// The process layer's text helpers, the same on both platforms.
#include "process/process.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vexb::blockhost {

std::vector<std::string> WorkerWords(const std::vector<std::string>& command, std::string& error) {
  // A given command is used as it is, with no --worker added.
  if (!command.empty()) return command;
  const std::string self = ProgramPath();
  if (self.empty()) {
    error = "cannot find this program's own file";
    return {};
  }
  return {self, "--worker"};
}

std::vector<std::string> SplitWords(const std::string& line, const char* quotes) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  bool in_word = false;
  // The blank appended at the end lets the last word be pushed by the same branch as the others.
  // With quotes "\"", the line a "b c"d gives "a" and "b cd"; "" alone gives one empty word,
  // because an opening quote marks a word.
  for (const char c : line + ' ') {
    // strchr would match the terminator for '\0', so that character is never taken as a quote.
    if (quote == 0 && c != 0 && std::strchr(quotes, c) != nullptr) {
      quote = c;
      in_word = true;
    } else if (c == quote) {
      quote = 0;
    } else if (c == ' ' && quote == 0) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  return words;
}

std::vector<std::string> WithVariables(std::vector<std::string> variables, const std::vector<std::string>& added) {
  const auto name = [](const std::string& variable) {
    // Searching from position 1 keeps a leading '=' in the name: "=C:=C:\x" is named "=C:". A
    // variable without '=' is named by its whole text.
    std::string text = variable.substr(0, variable.find('=', 1));  // Windows has names like "=C:"
#if defined(_WIN32)
    // Upper-casing makes "Path=x" replace "PATH=y", as names are case-insensitive there.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
#endif
    return text;
  };
  for (const std::string& variable : added) {
    // Only the first entry of the same name is replaced; an entry of `added` that repeats an
    // earlier one's name replaces it, since that one is in `variables` by then.
    const auto same = std::find_if(variables.begin(), variables.end(),
                                   [&](const std::string& v) { return name(v) == name(variable); });
    if (same != variables.end())
      *same = variable;
    else
      variables.push_back(variable);
  }
  return variables;
}

}  // namespace vexb::blockhost
