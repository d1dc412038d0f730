// The corpus of `blockhost fuzz`: each failing run kept as a small text file
// that replays it on any machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/fuzz_rules.h"
#include "core/verdict.h"

namespace vexb::blockhost {

// A failing run kept in a corpus folder, one small text file each: what
// replays it on any machine. The file, line by line (blank lines and lines
// starting with '#' are skipped):
//   blockhost fuzz corpus 1          the format and its version, first
//   plugin shares_cache              the plug-in's file name without extension
//   seed 12                          the run
//   blocks 4                         besides the twin
//   calls 64
//   steps 3 7 9 12                   the steps played (1 is the run's first), shrunk
//   rule same-history                what it broke when it was found: a rule's id
//                                    (its sentence, in files written before ids),
//                                    or how its worker ended ("died", "timeout", ...)
// `signature SIG` may follow, for a plug-in whose signature was given.
struct CorpusEntry {
  std::string plugin;
  std::uint64_t seed = 1;
  std::uint32_t blocks = 4;
  std::uint32_t calls = 64;
  std::vector<std::uint32_t> steps;  // indices into the run, from 0
  std::optional<std::variant<FuzzRule, RequestEnd>> broke;
  std::string signature;  // empty: found
};
inline constexpr int kCorpusVersion = 1;

// The text of a corpus file.
std::string CorpusText(const CorpusEntry& entry);
// Reads a corpus file's text; throws Error (kBadCsv) naming `where` and the
// line when it is not one.
CorpusEntry ReadCorpus(const std::string& text, const std::string& where);
// A corpus file read; throws as ReadCorpus does, and Error (kBadCsv) saying
// why when it cannot be read.
CorpusEntry ReadCorpusFile(const std::string& path);
// The corpus files (NAME.txt) of a folder, sorted, each read.
std::vector<std::pair<std::string, CorpusEntry>> ReadCorpusFolder(const std::string& folder);
// The file a failing run of the plug-in `path` is kept in: NAME.seedS.txt,
// NAME its file's name without extension.
std::string CorpusFile(const std::string& folder, const std::string& path, std::uint64_t seed);

}  // namespace vexb::blockhost
