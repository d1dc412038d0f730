// Reports of blockhost held to one another with their times left out: what
// one run of a campaign and its shards merged must say alike.
#pragma once

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

namespace vexb::test {

// Times apart: the words "(N runs a second, L lanes)" of fuzz's summary.
inline std::string WithoutRate(const std::string& text) {
  static const std::regex rate(R"(\([0-9]+ runs a second, [0-9]+ lanes?\))");
  return std::regex_replace(text, rate, "(R runs a second, L lanes)");
}

// A plug-in of a JSON report with its times (a check's seconds; a
// campaign's seconds, runs a second and lanes) left out.
inline nlohmann::json TimelessPlugin(nlohmann::json plugin) {
  for (nlohmann::json& check : plugin["checks"]) {
    check.erase("seconds");
    check["detail"] = WithoutRate(check["detail"]);
    if (check.contains("campaign"))
      for (const char* varies : {"seconds", "runs_per_second", "lanes"}) check["campaign"].erase(varies);
  }
  return plugin;
}

// A JSON report with its times left out.
inline nlohmann::json Timeless(const std::string& text) {
  nlohmann::json report = nlohmann::json::parse(text);
  for (nlohmann::json& plugin : report["plugins"]) plugin = TimelessPlugin(plugin);
  return report;
}

// A JUnit report, its times and the campaigns' varying properties left out.
inline std::string TimelessJunit(const std::string& text) {
  static const std::regex time(R"( time="[0-9.]+")");
  static const std::regex varies(R"re((<property name="(seconds|runs_per_second|lanes)" value=")[^"]*")re");
  return WithoutRate(std::regex_replace(std::regex_replace(text, time, ""), varies, "$1\""));
}

}  // namespace vexb::test
