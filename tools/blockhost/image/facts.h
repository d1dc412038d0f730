// The facts `blockhost inspect` reports of a plug-in file, read from its
// bytes without loading it: one registry of their names, the formats each
// applies to and what judges it, as the checks have theirs (checks.h). What
// was read is kept typed (Inspection), and the JSON report and the TSV row
// are made from it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/verdict.h"
#include "image/image.h"

namespace vexb::blockhost {

// What a manifest row (deliverables.tsv) says a deliverable is.
struct ManifestRow {
  std::string model;  // its C++ name, e.g. vexb::models::PairSplit
  int revision = 0;
  std::string version;
};

// A file as inspect read it.
struct Inspection {
  std::string path;
  const ManifestRow* expected = nullptr;  // its manifest row, where a manifest was given
  bool manifest = false;                  // a manifest was given (its row or not)
  std::optional<std::string> machine;     // the machine required (--machine)
  std::optional<std::string> unread;      // why its bytes were not read; none when they were
  std::string bytes;
  std::optional<image::Image> image;  // the image its bytes are, when its headers were read
  std::string not_image;              // else why not
  std::size_t service_rows = 0;       // of the host service names it holds as one block
  int revision = 0;                   // the framework revision of that block; 0 when none
};

// Reads the file at `path` (which exists) for its facts.
Inspection Inspect(const std::string& path, const ManifestRow* expected, bool manifest,
                   const std::optional<std::string>& machine);

struct Fact {
  const char* name;
  // Whether the fact is one of this file's: most are of an image of some
  // formats.
  bool (*applies)(const Inspection&);
  // Pass or fail, and what was found.
  Verdict (*judge)(const Inspection&);
};
// Every fact, in the order they are reported.
const std::vector<Fact>& Facts();

// What was read, as the JSON report gives it: the file's format, machine and
// tables (an empty list where the file has none; where one could not be
// read, why, in its place).
nlohmann::ordered_json InspectionJson(const Inspection& read);

// The columns of the TSV row and the row's cells: deliverable, rev,
// signature, machine, type, export, imports, names, bytes, version, flags,
// variables (empty where the file has none, "?" for a table that could not
// be read).
extern const char* const kTsvColumns;
std::vector<std::string> TsvCells(const std::string& path, const Inspection* read);

}  // namespace vexb::blockhost
