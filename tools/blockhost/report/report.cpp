/*
 * Turns the outcomes of checked plug-ins into the report's three forms: text lines per plug-in
 * plus an overall line, a JSON document, and JUnit XML. ReadJsonReport reads the JSON back by
 * following the same field choices JsonReport makes: text fields left out when empty, a failed
 * load carrying exit_status in place of binding, and inspect entries marked by "read". Printable
 * and Xml both use AppendHex, so any plug-in bytes fit one line or one XML attribute. Every count
 * comes from PluginOutcome::Count, which rescans the checks on each call.
 */
#include "report/report.h"

#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/platform.h"
#include "core/text.h"

namespace vexb::blockhost {
namespace {

// A byte as the text \xNN.
void AppendHex(std::string& text, unsigned char c) {
  // "\xNN" plus its terminator takes 5 bytes, so 8 is enough; %02X gives two upper-case digits, so
  // byte 7 becomes "\x07".
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", c);
  text += hex;
}

}  // namespace

std::string Printable(const std::string& bytes, std::size_t limit) {
  std::string text;
  for (unsigned char c : bytes) {
    // The limit is checked before each byte, so the last escape can overshoot it by up to 3
    // characters. Worked case with limit 200 and only 0x01 bytes: 50 bytes give exactly 200
    // characters, then "..." follows only if a 51st byte exists. Text that ends right at the limit
    // gets no ellipsis.
    if (text.size() >= limit) {
      text += "...";
      break;
    }
    if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\\' || c == '"') {
      text += '\\';
      text += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
      text += char(c);
    } else {
      AppendHex(text, c);
    }
  }
  return text;
}

namespace {

std::string OutputLine(const std::string& output) {
  // The byte count is taken from the raw output, so the full size still shows when the text is cut
  // at 200 or grown by escapes.
  return "      printed \"" + Printable(output, 200) + "\" (" + std::to_string(output.size()) + " bytes)\n";
}

}  // namespace

std::string Xml(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Only printable ASCII, tab and newline pass through. UTF-8 also turns into escapes: "é"
        // (C3 A9) becomes "\xC3\xA9".
        if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t') {
          out += char(c);
        } else {
          AppendHex(out, c);
        }
    }
  }
  return out;
}

int PluginOutcome::Count(Result result) const {
  int count = 0;
  for (const CheckOutcome& check : checks) count += check.verdict.result == result ? 1 : 0;
  return count;
}

std::string PluginText(const PluginOutcome& plugin, bool header) {
  std::string text;
  if (header) text += "== " + plugin.plugin + "\n";
  // A failed load returns here, so no check lines are printed even when checks were recorded.
  if (plugin.load_status != 0) {
    // A plug-in with no worker to load it has its every check in error in
    // JSON and JUnit; the text says it once.
    text += "FAIL  " + plugin.plugin + (plugin.image ? ": not read: " : ": not checked: ") + plugin.load_error + "\n";
    if (!plugin.load_output.empty()) text += OutputLine(plugin.load_output);
    return text;
  }
  // A worker of another platform than this blockhost's: which.
  if (!plugin.platform.empty() && plugin.platform != Platform())
    text += "      loaded by " + plugin.loader + ", a " + plugin.platform + " worker\n";
  // A plug-in checked unconfined: said, as the user asked for it.
  if (plugin.sandbox.rfind("off", 0) == 0) text += "      sandbox " + plugin.sandbox + "\n";
  int unfinished = 0, broken = 0;
  for (const CheckOutcome& check : plugin.checks) {
    char name[32];
    // Pads the name to 17 columns for alignment; names longer than 31 characters are cut by the
    // 32-byte buffer.
    std::snprintf(name, sizeof name, "%-17s", check.name.c_str());
    text += ResultTag(check.verdict.result) + "  " + name + " " + check.verdict.detail;
    if (!check.repeat.empty()) text += "; repeat it: " + check.repeat;
    text += "\n";
    if (!check.output.empty()) text += OutputLine(check.output);
    // A failed check counts as unfinished only when it timed out; every other failure counts as
    // broken. Broken wins in the summary below.
    if (check.verdict.result == Result::kFail) (check.ending == RequestEnd::kTimeout ? unfinished : broken) += 1;
  }
  // The "of" figure leaves out skipped checks. Worked case: 5 passed, 1 failed and 2 skipped print
  // "5 of 6 checks passed, 2 skipped".
  const int passed = plugin.Count(Result::kPass), failed = plugin.Count(Result::kFail);
  const int skipped = plugin.Count(Result::kSkip);
  text += std::string(plugin.Passed() ? "PASS" : "FAIL") + "  " + plugin.plugin + ": " + std::to_string(passed) +
          " of " + std::to_string(passed + failed) + " checks passed";
  if (skipped > 0) text += ", " + std::to_string(skipped) + " skipped";
  if (broken > 0) {
    text += ": the plug-in does not keep the contract";
  } else if (unfinished > 0) {
    text += ": " + std::to_string(unfinished) + (unfinished == 1 ? " check" : " checks") +
            " did not finish in time, so not judged (--timeout)";
  }
  return text + "\n";
}

std::string OverallText(const std::vector<PluginOutcome>& plugins) {
  int passed = 0;
  for (const PluginOutcome& plugin : plugins) passed += plugin.Passed() ? 1 : 0;
  return std::to_string(passed) + " of " + std::to_string(plugins.size()) + " plug-ins passed\n";
}

std::string JsonReport(const std::vector<PluginOutcome>& plugins, const std::string& command,
                       const std::string& nothing, const Json& extra) {
  using json = nlohmann::ordered_json;
  json list = json::array();
  int passed = 0;
  // The platform the plug-ins ran on: that of their workers where they all
  // had the same, else this blockhost's.
  std::string platform;
  for (const PluginOutcome& plugin : plugins)
    if (!plugin.platform.empty()) platform = platform.empty() || platform == plugin.platform ? plugin.platform : "-";
  if (platform.empty() || platform == "-") platform = Platform();
  for (const PluginOutcome& plugin : plugins) {
    // A file is read when it is an image whose headers were read, and so
    // whose format is known; a file that is no image is not read, though
    // its facts say why.
    const bool read =
        plugin.image ? plugin.load_status == 0 && plugin.image->contains("format") : plugin.load_status == 0;
    // The key name itself marks the kind of entry: "read" for inspect, "loaded" for check.
    // ReadJsonReport refuses any report that has "read".
    json entry = {{"plugin", plugin.plugin}, {plugin.image ? "read" : "loaded", read}};
    if (!plugin.loader.empty()) {
      entry["loader"] = plugin.loader;
      entry["platform"] = plugin.platform;
    }
    if (!plugin.sandbox.empty()) entry["sandbox"] = plugin.sandbox;
    // Exactly one of three groups is written: the error with its status, the image facts, or the
    // binding. The reader picks its branch by whether exit_status is present.
    if (plugin.load_status != 0) {
      entry["error"] = plugin.load_error;
      entry["exit_status"] = plugin.load_status;
    } else if (plugin.image) {
      entry["image"] = *plugin.image;
    } else {
      entry["binding"] = {{"complete", plugin.binding_complete},
                          {"huge_value_calls", plugin.huge_value_calls},
                          {"incompatible_calls", plugin.incompatible_calls},
                          {"detail", plugin.binding}};
      // An empty signature and revision 0 are written as null; ReadJsonReport maps null back to
      // those values.
      entry["signature"] = plugin.signature.empty() ? json(nullptr) : json(plugin.signature);
      entry["revision"] = plugin.revision == 0 ? json(nullptr) : json(plugin.revision);
    }
    // A failed load that recorded no checks gets no "checks", "passed", "failed" or "skipped"
    // keys.
    if (plugin.load_status == 0 || !plugin.checks.empty()) {
      json checks = json::array();
      for (const CheckOutcome& check : plugin.checks) {
        json item = {
            {"name", check.name}, {"result", ResultWord(check.verdict.result)}, {"detail", check.verdict.detail}};
        // A fact read from a file has no worker that could end otherwise.
        if (!plugin.image) {
          item["ending"] = RequestEndName(check.ending);
          item["seconds"] = check.seconds;
        }
        if (!check.output.empty()) item["output"] = check.output;
        if (!check.repeat.empty()) item["repeat"] = check.repeat;
        if (!check.campaign.is_null()) item["campaign"] = check.campaign;
        if (!check.shard.is_null()) item["shard"] = check.shard;
        checks.push_back(item);
      }
      entry["checks"] = checks;
      entry["passed"] = plugin.Count(Result::kPass);
      entry["failed"] = plugin.Count(Result::kFail);
      entry["skipped"] = plugin.Count(Result::kSkip);
    }
    if (!plugin.load_output.empty()) entry["output"] = plugin.load_output;
    entry["result"] = plugin.Passed() ? "pass" : "fail";
    passed += plugin.Passed() ? 1 : 0;
    list.push_back(entry);
  }
  json report = {{"tool", "blockhost"},
                 {"command", command},
                 {"version", VEXB_VERSION},
                 {"platform", platform},
                 {"plugins", list},
                 {"passed", passed},
                 {"failed", int(plugins.size()) - passed},
                 {"result", passed == int(plugins.size()) && nothing.empty() ? "pass" : "fail"}};
  if (!nothing.empty()) report["error"] = nothing;
  // Fields of `extra` are set last, so they replace the document's own fields of the same name,
  // including "platform".
  for (auto item = extra.begin(); item != extra.end(); ++item) report[item.key()] = item.value();
  // Paths and texts from the system or a plug-in may not be UTF-8: such
  // bytes are replaced.
  return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

namespace {

// The value of an enum that `word` names in `table`, as JsonReport writes
// it; throws Error (kBadCsv) for another word.
template <class Enum, std::size_t N>
Enum WordOf(const EnumText<Enum> (&table)[N], const Json& word, const char* what) {
  // get<std::string> throws nlohmann's type_error when the value is not a string, before the word
  // is ever looked up.
  const std::optional<Enum> value = ValueOf(table, word.get<std::string>());
  if (!value) throw Error(kBadCsv, "\"" + word.get<std::string>() + "\" is no " + what);
  return *value;
}

// A field that JsonReport writes only where it is not empty.
std::string TextOr(const Json& entry, const char* key) {
  return entry.contains(key) ? entry.at(key).get<std::string>() : std::string();
}

}  // namespace

std::vector<PluginOutcome> ReadJsonReport(const Json& report) {
  // at() throws when "tool" is missing; any other value refuses the whole document.
  if (report.at("tool") != "blockhost") throw Error(kBadCsv, "not a report of blockhost");
  std::vector<PluginOutcome> plugins;
  for (const Json& entry : report.at("plugins")) {
    // The first inspect entry found throws away the whole result, including entries already
    // parsed.
    if (entry.contains("read")) throw Error(kBadCsv, "a report of files read, not of plug-ins loaded (inspect)");
    PluginOutcome& plugin = plugins.emplace_back();
    plugin.plugin = entry.at("plugin").get<std::string>();
    plugin.loader = TextOr(entry, "loader");
    plugin.platform = TextOr(entry, "platform");
    plugin.sandbox = TextOr(entry, "sandbox");
    // Mirrors JsonReport: exit_status appears only for a failed load, and every other entry must
    // have binding, signature and revision.
    if (entry.contains("exit_status")) {
      plugin.load_status = entry.at("exit_status").get<int>();
      plugin.load_error = entry.at("error").get<std::string>();
    } else {
      const Json& binding = entry.at("binding");
      plugin.binding_complete = binding.at("complete").get<bool>();
      plugin.huge_value_calls = binding.at("huge_value_calls").get<int>();
      plugin.incompatible_calls = binding.at("incompatible_calls").get<int>();
      plugin.binding = binding.at("detail").get<std::string>();
      const Json& signature = entry.at("signature");
      plugin.signature = signature.is_null() ? "" : signature.get<std::string>();
      const Json& revision = entry.at("revision");
      plugin.revision = revision.is_null() ? 0 : revision.get<int>();
    }
    if (entry.contains("checks")) {
      for (const Json& item : entry.at("checks")) {
        CheckOutcome& check = plugin.checks.emplace_back();
        check.name = item.at("name").get<std::string>();
        check.verdict = {WordOf(kResultWords, item.at("result"), "result"), item.at("detail").get<std::string>()};
        // ending and seconds are required here; JsonReport leaves them out only for inspect
        // entries, which were refused above.
        check.ending = WordOf(kRequestEnds, item.at("ending"), "ending");
        check.seconds = item.at("seconds").get<double>();
        check.output = TextOr(item, "output");
        check.repeat = TextOr(item, "repeat");
        if (item.contains("campaign")) check.campaign = item.at("campaign");
        if (item.contains("shard")) check.shard = item.at("shard");
      }
    }
    plugin.load_output = TextOr(entry, "output");
  }
  return plugins;
}

std::string JunitReport(const std::vector<PluginOutcome>& plugins, const std::string& title,
                        const std::string& nothing) {
  std::string suites;
  int tests = 0, failures = 0, errors = 0, skipped = 0;
  double all_seconds = 0;
  for (const PluginOutcome& plugin : plugins) {
    const std::string classname = "blockhost." + Stem(plugin.plugin);
    std::string cases;
    int suite_tests = 0, suite_failures = 0, suite_errors = 0, suite_skipped = 0;
    double seconds = 0;
    // A plug-in that failed to load with no checks gets one made-up "load" testcase in error, so
    // its suite is not empty. When checks exist, they stand in for it.
    if (plugin.load_status != 0 && plugin.checks.empty()) {
      suite_tests = suite_errors = 1;
      cases += "    <testcase classname=\"" + Xml(classname) +
               "\" name=\"load\" time=\"0.000\">\n"
               "      <error message=\"" +
               Xml(plugin.load_error) + "\" type=\"load\"/>\n    </testcase>\n";
    }
    for (const CheckOutcome& check : plugin.checks) {
      ++suite_tests;
      seconds += check.seconds;
      cases += "    <testcase classname=\"" + Xml(classname) + "\" name=\"" + Xml(check.name) + "\" time=\"" +
               Seconds(check.seconds, 3) + "\">\n";
      if (check.campaign.is_object()) {
        cases += "      <properties>\n";
        for (auto item = check.campaign.begin(); item != check.campaign.end(); ++item)
          cases += "        <property name=\"" + Xml(item.key()) + "\" value=\"" + Xml(item.value().dump()) + "\"/>\n";
        cases += "      </properties>\n";
      }
      const std::string message = Xml(check.verdict.detail);
      if (check.verdict.result == Result::kSkip) {
        ++suite_skipped;
        cases += "      <skipped message=\"" + message + "\"/>\n";
      } else if (check.verdict.result == Result::kFail) {
        // A check that the plug-in cut short is an error; one that it
        // failed on its merits, a failure.
        const bool error = check.ending != RequestEnd::kAnswered;
        ++(error ? suite_errors : suite_failures);
        const char* element = error ? "error" : "failure";
        // The detail appears both as the message attribute and as the element's text; the repeat
        // command is added only to the text.
        cases += std::string("      <") + element + " message=\"" + message + "\" type=\"" +
                 Xml(RequestEndName(check.ending)) + "\">" + message +
                 (check.repeat.empty() ? "" : "\nrepeat it: " + Xml(check.repeat)) + "</" + element + ">\n";
      }
      if (!check.output.empty()) cases += "      <system-out>" + Xml(check.output) + "</system-out>\n";
      cases += "    </testcase>\n";
    }
    // The suite's header is built only after the loop, because its counts are known only once
    // every case has been counted. That is why the cases are collected separately.
    suites += "  <testsuite name=\"" + Xml(plugin.plugin) + "\" tests=\"" + std::to_string(suite_tests) +
              "\" failures=\"" + std::to_string(suite_failures) + "\" errors=\"" + std::to_string(suite_errors) +
              "\" skipped=\"" + std::to_string(suite_skipped) + "\" time=\"" + Seconds(seconds, 3) + "\">\n";
    if (!plugin.loader.empty())
      suites +=
          "    <properties>\n      <property name=\"loader\" value=\"" + Xml(plugin.loader) +
          "\"/>\n      <property name=\"platform\" value=\"" + Xml(plugin.platform) + "\"/>\n" +
          (plugin.sandbox.empty() ? "" : "      <property name=\"sandbox\" value=\"" + Xml(plugin.sandbox) + "\"/>\n") +
          "    </properties>\n";
    suites += cases;
    if (!plugin.load_output.empty()) suites += "    <system-out>" + Xml(plugin.load_output) + "</system-out>\n";
    suites += "  </testsuite>\n";
    tests += suite_tests;
    failures += suite_failures;
    errors += suite_errors;
    skipped += suite_skipped;
    all_seconds += seconds;
  }
  // The `nothing` suite has every count at zero, so the totals on the root element stay unchanged.
  if (!nothing.empty())
    suites += "  <testsuite name=\"" + Xml(title) +
              "\" tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"0.000\">\n"
              "    <system-out>" +
              Xml(nothing) + "</system-out>\n  </testsuite>\n";
  // The root's totals are the sums of the per-plug-in suites.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" + Xml(title) + "\" tests=\"" +
         std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
         "\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + Seconds(all_seconds, 3) + "\">\n" + suites +
         "</testsuites>\n";
}

}  // namespace vexb::blockhost
