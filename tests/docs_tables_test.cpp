// The two tables of the integrators' documentation that restate blockhost's
// own reference, held to it:
// - the exit statuses: the rows "| N | meaning |" of the table headed
//   "| exit status | meaning |" are the statuses that `blockhost --help`
//   lists under "exit status:", no more, no fewer, in its order;
// - the checks: the rows "| `name` | text |" of the table headed
//   "| check | what it verifies |" are the lines of `blockhost check --list`,
//   in its order, each with the text that --list prints after the name.
// Every difference is named in the failure message.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "blockhost_run.h"

namespace vexb::test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// The rows of the first table whose header matches `header` (a regular
// expression): the lines that start with '|' after it, the separator row left
// out. Empty, with the reason in `problems`, when there is no such table.
std::vector<std::string> TableRows(const std::vector<std::string>& lines, const std::string& header,
                                   std::vector<std::string>& problems) {
  const std::regex pattern(header);
  const auto at = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return std::regex_search(line, pattern); });
  if (at == lines.end()) {
    problems.push_back("no table whose header matches " + header);
    return {};
  }
  static const std::regex separator(R"(^\|[-:| ]+\|$)");
  std::vector<std::string> rows;
  for (auto line = at + 1; line != lines.end() && line->rfind('|', 0) == 0; ++line)
    if (!std::regex_match(*line, separator)) rows.push_back(*line);
  return rows;
}

// What the table lacks, what it has in excess, and a different order when the
// items are the same: each a line of `problems`.
void Compare(const std::string& what, const std::string& source, const std::vector<std::string>& documented,
             const std::vector<std::string>& printed, std::vector<std::string>& problems) {
  const auto without = [](const std::vector<std::string>& first, const std::vector<std::string>& second) {
    std::vector<std::string> rest;
    for (const std::string& item : first)
      if (std::find(second.begin(), second.end(), item) == second.end()) rest.push_back(item);
    return rest;
  };
  const std::vector<std::string> missing = without(printed, documented), extra = without(documented, printed);
  if (!missing.empty())
    problems.push_back(what + ": rows missing from the table (" + source + " lists them): " + Joined(missing, ", "));
  if (!extra.empty())
    problems.push_back(what + ": rows in the table that " + source + " does not list: " + Joined(extra, ", "));
  if (missing.empty() && extra.empty() && documented != printed)
    problems.push_back(what + ": the table's order " + Joined(documented, ", ") + " is not " + source + "'s " +
                       Joined(printed, ", "));
}

TEST(DocsTablesCompare, NamesEveryDifference) {
  struct Case {
    std::vector<std::string> documented, printed;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {{"1", "2", "3"}, {"1", "2", "3"}, {}},
      {{"1", "3"}, {"1", "2", "3"}, {"x: rows missing from the table (list lists them): 2"}},
      {{"1", "2", "3", "4"}, {"1", "2"}, {"x: rows in the table that list does not list: 3, 4"}},
      {{"1", "4"},
       {"1", "2"},
       {"x: rows missing from the table (list lists them): 2", "x: rows in the table that list does not list: 4"}},
      {{"2", "1"}, {"1", "2"}, {"x: the table's order 2, 1 is not list's 1, 2"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    Compare("x", "list", c.documented, c.printed, problems);
    EXPECT_EQ(problems, c.problems) << Joined(c.documented, ",");
  }
}

class DocsTables : public testing::Test {
 protected:
  static std::vector<std::string> Docs() { return Lines(ReadFile(VEXB_DOCS)); }
  // Fails the test with every problem, one a line.
  static void ExpectNone(const std::vector<std::string>& problems) {
    EXPECT_TRUE(problems.empty()) << VEXB_DOCS << " differs from what blockhost prints:\n  "
                                  << Joined(problems, "\n  ");
  }
};

TEST_F(DocsTables, ExitStatusesAreThoseOfBlockhostHelp) {
  const Result help = Blockhost("--help");
  ASSERT_EQ(help.status, 0) << help.err;
  // --help's lines "  N  meaning" after "exit status:", up to the first line
  // that is not indented (a meaning goes on on lines indented further, which
  // start with no number).
  const std::vector<std::string> lines = Lines(help.out);
  auto line = std::find(lines.begin(), lines.end(), "exit status:");
  ASSERT_NE(line, lines.end()) << "blockhost --help has no \"exit status:\" section:\n" << help.out;
  static const std::regex status_line(R"(^  ([0-9]+) )");
  std::vector<std::string> printed;
  std::smatch match;
  for (++line; line != lines.end() && line->rfind(' ', 0) == 0; ++line)
    if (std::regex_search(*line, match, status_line)) printed.push_back(match[1]);
  ASSERT_FALSE(printed.empty()) << "blockhost --help lists no exit status under \"exit status:\"";

  std::vector<std::string> problems;
  std::vector<std::string> documented;
  static const std::regex row(R"(^\| *([0-9]+) *\|)");
  for (const std::string& text : TableRows(Docs(), R"(^\| *exit status *\| *meaning *\|)", problems)) {
    if (std::regex_search(text, match, row))
      documented.push_back(match[1]);
    else
      problems.push_back("exit statuses: a row that is not \"| N | meaning |\": " + text);
  }
  Compare("exit statuses", "blockhost --help", documented, printed, problems);
  ExpectNone(problems);
}

TEST_F(DocsTables, ChecksAreThoseOfBlockhostCheckList) {
  const Result list = Blockhost("check --list");
  ASSERT_EQ(list.status, 0) << list.err;
  // --list prints "name  text" a line, the name padded.
  static const std::regex listed(R"(^([^ ]+) +(.*)$)");
  std::vector<std::string> printed;
  std::map<std::string, std::string> printed_text;
  std::smatch match;
  for (const std::string& line : Lines(list.out)) {
    if (line.empty()) continue;
    ASSERT_TRUE(std::regex_match(line, match, listed))
        << "blockhost check --list printed a line with no text: " << line;
    printed.push_back(match[1]);
    printed_text[match[1]] = match[2];
  }
  ASSERT_FALSE(printed.empty()) << "blockhost check --list printed no check";

  std::vector<std::string> problems;
  std::vector<std::string> documented;
  std::map<std::string, std::string> documented_text;
  static const std::regex row(R"(^\| *`?([^ `|]+)`? *\| *(.*[^ ]) *\|$)");
  for (const std::string& text : TableRows(Docs(), R"(^\| *check *\| *what it verifies *\|)", problems)) {
    if (!std::regex_match(text, match, row)) {
      problems.push_back("checks: a row that is not \"| `name` | what it verifies |\": " + text);
      continue;
    }
    documented.push_back(match[1]);
    // A '|' in a cell is written "\|".
    documented_text[match[1]] = std::regex_replace(match[2].str(), std::regex(R"(\\\|)"), "|");
  }
  Compare("checks", "blockhost check --list", documented, printed, problems);
  for (const std::string& name : documented)
    if (printed_text.count(name) != 0 && documented_text[name] != printed_text[name])
      problems.push_back("checks: " + name + ": the table says \"" + documented_text[name] + "\", check --list \"" +
                         printed_text[name] + "\"");
  ExpectNone(problems);
}

}  // namespace
}  // namespace vexb::test
