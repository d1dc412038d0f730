// The parts of a Markdown document that tests run as they stand: a
// section under its heading, and the text of its fenced blocks.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace vexb::test {

// The part of a Markdown text under the heading `heading` ("## Install"), up
// to the next heading of the same or a higher level; a line in a fenced
// block ("#!/bin/sh", a shell comment) is none.
inline std::string Section(const std::string& markdown, const std::string& heading) {
  const std::size_t level = heading.find(' ');
  std::size_t start = std::string::npos;
  bool fenced = false;
  for (std::size_t at = 0; at < markdown.size();) {
    std::size_t end = markdown.find('\n', at);
    if (end == std::string::npos) end = markdown.size();
    const std::string line = markdown.substr(at, end - at);
    const std::size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, 3, "```") == 0) fenced = !fenced;
    const std::size_t hashes = line.find_first_not_of('#');
    const bool is_heading = !fenced && hashes > 0 && hashes != std::string::npos && line[hashes] == ' ';
    if (start == std::string::npos && line == heading) {
      start = end + 1;
    } else if (start != std::string::npos && is_heading && hashes <= level) {
      return markdown.substr(start, at - 1 - start);
    }
    at = end + 1;
  }
  return start == std::string::npos || start > markdown.size() ? "" : markdown.substr(start);
}

// The text of each block fenced as ```language in `text`, in order, each
// line as it stands but for the block's own indentation (a block in a list
// item is indented as the item is).
inline std::vector<std::string> FencedBlocks(const std::string& text, const std::string& language) {
  std::vector<std::string> blocks;
  std::istringstream lines(text);
  std::string line;
  std::size_t indent = std::string::npos;  // the open block's fence's, npos outside one
  while (std::getline(lines, line)) {
    const std::size_t first = line.find_first_not_of(' ');
    const std::string bare = first == std::string::npos ? "" : line.substr(first);
    if (indent == std::string::npos && bare == "```" + language) {
      indent = first;
      blocks.emplace_back();
    } else if (indent != std::string::npos && bare == "```") {
      indent = std::string::npos;
    } else if (indent != std::string::npos) {
      blocks.back() += (line.size() > indent ? line.substr(indent) : "") + "\n";
    }
  }
  return blocks;
}

// The commands of each ```sh block of `text`, in order: a line each, or
// lines joined where one ends in a backslash; blank lines left out.
inline std::vector<std::vector<std::string>> ShellBlocks(const std::string& text) {
  std::vector<std::vector<std::string>> blocks;
  for (const std::string& fenced : FencedBlocks(text, "sh")) {
    std::vector<std::string>& block = blocks.emplace_back();
    std::istringstream lines(fenced);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t first = line.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      // A line that ends in a backslash goes on on the next.
      if (!block.empty() && block.back().back() == '\\')
        block.back().back() = ' ';
      else
        block.emplace_back();
      block.back() += line.substr(first);
    }
  }
  return blocks;
}

}  // namespace vexb::test
