// The report of `blockhost check` and `blockhost inspect`: one line per check
// (for inspect, per fact read from the file) and a summary line per plug-in
// as text, the whole of it as JSON, and as JUnit XML for CI servers.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/verdict.h"

namespace vexb::blockhost {

// Its implicit destructor and moves end or move a JSON value, which releases
// memory without throwing; the check cannot see that far.
struct CheckOutcome {  // NOLINT(bugprone-exception-escape)
  std::string name;
  Verdict verdict;
  RequestEnd ending = RequestEnd::kAnswered;  // or how the worker ended
  std::string output;                         // what the plug-in printed during the check
  std::string repeat;                         // when failed: the command that repeats it in one process
  double seconds = 0;
  // fuzz: the campaign's figures (runs, seeds, runs a second, lanes, ...);
  // null otherwise.
  nlohmann::ordered_json campaign;
  // fuzz as a shard (--shard): what merge needs to join the shards'
  // campaigns into one, in the JSON report alone; null otherwise.
  nlohmann::ordered_json shard;
};

struct PluginOutcome {
  std::string plugin;
  int load_status = 0;  // 0, or the exit status of why it could not be loaded
  std::string load_error;
  std::string load_output;  // what the plug-in printed while it was loaded and probed
  std::string binding;      // the binding at load, in words
  bool binding_complete = false;
  int huge_value_calls = 0;
  int incompatible_calls = 0;
  std::string loader;     // what loaded it: the worker's command, "blockhost" for this program's own
  std::string platform;   // the platform of the worker that loaded it: "windows-32", ...
  std::string sandbox;    // what confined its workers: "on: ...", "off (--no-sandbox)"
  std::string signature;  // empty when none was found
  int revision = 0;       // 1 or 2 as Init marks the record; 0 when unknown
  std::vector<CheckOutcome> checks;
  // inspect: what was read from the file (its format, machine, tables,
  // ...); the plug-in was read, not loaded, and the loading's fields above
  // mean nothing.
  std::optional<nlohmann::ordered_json> image;

  int Count(Result result) const;
  bool Passed() const { return load_status == 0 && Count(Result::kFail) == 0; }
};

// What a plug-in printed, on one line: printable ASCII as it is, everything
// else escaped (\n, \r, \", \xNN), at most `limit` characters of it.
std::string Printable(const std::string& bytes, std::size_t limit);

// Text fit for XML 1.0 and HTML, in elements and quoted attributes alike: the
// five special characters as entities, and every byte that is not printable
// ASCII, tab or a line end escaped as \xNN, so that no plug-in output (bytes
// that need not be UTF-8) can make the file unreadable.
std::string Xml(const std::string& text);

// The text of one plug-in, as it is printed: its header line when
// `header`, its checks, and its summary line.
std::string PluginText(const PluginOutcome& plugin, bool header);
// "3 of 5 plug-ins passed".
std::string OverallText(const std::vector<PluginOutcome>& plugins);

// The whole report as a JSON document of `command` ("check", "fuzz",
// "inspect"); `nothing`, when given, says why no check ran; the fields of
// `extra` are set over the document's own (a shard's place, "shard"; the
// platform of the shards that a merged report joins).
std::string JsonReport(const std::vector<PluginOutcome>& plugins, const std::string& command,
                       const std::string& nothing = "", const Json& extra = Json::object());
// The plug-ins of a report that JsonReport wrote, read back as they were
// reported (what a plug-in printed that is not UTF-8 comes back as the JSON
// holds it, each such byte replaced). Throws nlohmann::json's exceptions for
// a field missing or of another type, Error (kBadCsv) for a word that is no
// result or ending, and for the report of inspect, whose plug-ins were read
// rather than loaded.
std::vector<PluginOutcome> ReadJsonReport(const Json& report);
// The whole report as JUnit XML: a testsuite per plug-in, a testcase per
// check; `title` names the whole. `nothing`, when given, says why no check
// ran, in an empty testsuite.
std::string JunitReport(const std::vector<PluginOutcome>& plugins, const std::string& title = "blockhost check",
                        const std::string& nothing = "");

}  // namespace vexb::blockhost
