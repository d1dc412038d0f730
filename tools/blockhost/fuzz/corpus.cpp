/*
 * Writes and reads the text files of the fuzz corpus: a versioned header line, then one "key
 * value" line per field of a CorpusEntry. CorpusText writes steps counted from 1, and ReadCorpus
 * turns them back into indices from 0. ReadCorpus throws Error(kBadCsv) at the first bad line,
 * naming the file and line. ReadCorpusFolder reads each .txt file of a folder in sorted order, and
 * CorpusFile names the file of one seed.
 */
#include "fuzz/corpus.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "core/error.h"
#include "core/file_bytes.h"
#include "core/text.h"
#include "host/host_block.h"

namespace vexb::blockhost {

std::string CorpusText(const CorpusEntry& entry) {
  std::string text = "blockhost fuzz corpus " + std::to_string(kCorpusVersion) + "\nplugin " + entry.plugin +
                     "\nseed " + std::to_string(entry.seed) + "\nblocks " + std::to_string(entry.blocks) + "\ncalls " +
                     std::to_string(entry.calls) + "\nsteps";
  // Steps are held from 0 and written from 1: indices {0, 4} give "steps 1 5".
  for (std::uint32_t step : entry.steps) text += " " + std::to_string(step + 1);
  if (entry.broke) {
    // A failure is written either as the broken rule's id or as the worker ending's name.
    const auto* rule = std::get_if<FuzzRule>(&*entry.broke);
    text += std::string("\nrule ") + (rule ? RuleText(*rule).id : RequestEndName(std::get<RequestEnd>(*entry.broke)));
  }
  text += "\n";
  // The signature line is written only when there is a signature.
  if (!entry.signature.empty()) text += "signature " + entry.signature + "\n";
  return text;
}

CorpusEntry ReadCorpus(const std::string& text, const std::string& where) {
  CorpusEntry entry;
  std::vector<std::string> seen;
  int number = 0;
  // bad always throws, so nothing after a call to it runs. number is the current line from 1,
  // counting blank and comment lines.
  const auto bad = [&](const std::string& what) {
    throw Error(kBadCsv, where + ":" + std::to_string(number) + ": " + what);
  };
  // A count of decimal digits that fits, or the line's error.
  const auto count = [&](const std::string& word, std::uint64_t most, const char* name) {
    // Only digits pass, so signs, blanks and hex are refused. More than 20 digits cannot fit, and
    // from_chars still refuses 20-digit values above 18446744073709551615 as too large.
    if (word.empty() || word.size() > 20 || word.find_first_not_of("0123456789") != std::string::npos)
      bad(std::string(name) + " '" + word + "' is not a count");
    std::uint64_t value = 0;
    if (std::from_chars(word.data(), word.data() + word.size(), value).ec != std::errc())
      bad(std::string(name) + " '" + word + "' is too large");
    if (value > most) bad(std::string(name) + " " + word + " is more than " + std::to_string(most));
    return value;
  };
  bool header = false;
  for (std::string& line : Split(text, '\n')) {
    ++number;
    // Drops a CRLF line's carriage return, so files with Windows line ends read the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines and lines starting with '#' in column 0 are skipped anywhere, even before the
    // header.
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    if (!header) {
      const std::string format = "blockhost fuzz corpus ";
      // A different first line is not a corpus file. The right prefix with another number is a
      // version this build refuses.
      if (line.rfind(format, 0) != 0) bad("not a blockhost fuzz corpus file (its first line is '" + format + "1')");
      if (line != format + std::to_string(kCorpusVersion))
        bad("version '" + line.substr(format.size()) + "', this blockhost reads version " +
            std::to_string(kCorpusVersion));
      header = true;
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    // Each key may appear once; a repeat is refused even with the same value.
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) bad(key + " given twice");
    seen.push_back(key);
    if (key == "plugin") {
      if (value.empty()) bad("plugin names no file");
      entry.plugin = value;
    } else if (key == "seed") {
      entry.seed = count(value, ~std::uint64_t(0), "seed");
    } else if (key == "blocks") {
      // blocks must lie in 1..64, and calls in 1..100000 below.
      entry.blocks = std::uint32_t(count(value, 64, "blocks"));
      if (entry.blocks == 0) bad("blocks 0: a run has at least one block");
    } else if (key == "calls") {
      entry.calls = std::uint32_t(count(value, 100000, "calls"));
      if (entry.calls == 0) bad("calls 0: a run has at least one call");
    } else if (key == "steps") {
      for (const std::string& word : Split(value, ' ')) {
        // Runs of spaces give empty words, which are skipped.
        if (word.empty()) continue;
        const std::uint64_t step = count(word, 1000000, "step");
        if (step == 0) bad("step 0: the first step is 1");
        // back() holds an index from 0, so this compares the new index with it: "2 2" is refused,
        // while "2 3" is kept.
        if (!entry.steps.empty() && step <= entry.steps.back() + 1) bad("steps not in increasing order");
        entry.steps.push_back(std::uint32_t(step - 1));
      }
      if (entry.steps.empty()) bad("steps names no step");
    } else if (key == "rule") {
      // The value is tried as a rule id first, then as a worker ending. "answered" is refused, as
      // it names no failure.
      const std::optional<RequestEnd> ending = ValueOf(kRequestEnds, value);
      if (const std::optional<FuzzRule> rule = RuleNamed(value)) {
        entry.broke = *rule;
      } else if (ending && *ending != RequestEnd::kAnswered) {
        entry.broke = *ending;
      } else {
        bad("rule '" + value + "' is no rule's id nor a worker's ending");
      }
    } else if (key == "signature") {
      if (!host::IsSignatureText(value)) bad("signature '" + value + "' is not '{', S and D letters, '}'");
      entry.signature = value;
    } else {
      bad("unknown line '" + key + "'");
    }
  }
  // A text of only blank or comment lines never reaches a header.
  if (!header) throw Error(kBadCsv, where + ": empty, not a blockhost fuzz corpus file");
  // rule and signature may be missing; these five are required.
  for (const char* key : {"plugin", "seed", "blocks", "calls", "steps"})
    if (std::find(seen.begin(), seen.end(), key) == seen.end())
      throw Error(kBadCsv, where + ": no " + std::string(key) + " line");
  return entry;
}

CorpusEntry ReadCorpusFile(const std::string& path) {
  std::string text;
  if (const std::optional<std::string> why = ReadBytes(path, text)) throw Error(kBadCsv, path + ": " + *why);
  return ReadCorpus(text, path);
}

std::vector<std::pair<std::string, CorpusEntry>> ReadCorpusFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code error;
  // With the error_code overloads, a missing folder yields no files rather than throwing, and an
  // entry whose type cannot be read is skipped.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file(error) && entry.path().extension() == ".txt") files.push_back(entry.path().string());
  // Sorting keeps the order independent of how the file system lists the folder.
  std::sort(files.begin(), files.end());
  std::vector<std::pair<std::string, CorpusEntry>> entries;
  entries.reserve(files.size());
  // One bad file throws and ends the whole read.
  for (const std::string& file : files) entries.emplace_back(file, ReadCorpusFile(file));
  return entries;
}

std::string CorpusFile(const std::string& folder, const std::string& path, std::uint64_t seed) {
  // Folder "c", path "dir/x.dll" and seed 7 give "c/x.seed7.txt".
  return (std::filesystem::path(folder) / (Stem(path) + ".seed" + std::to_string(seed) + ".txt")).string();
}

}  // namespace vexb::blockhost
