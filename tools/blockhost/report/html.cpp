/*
 * Builds a single HTML page as a string from the plug-ins' outcomes. It writes a contents list
 * with each plug-in's pass or fail, then one section per plug-in, linked by ids of the form
 * plugin-N counted from 1. A plug-in that failed to load gets only its exit status, error and
 * loading output. Any other plug-in gets its facts, its summary line, a table of checks and, when
 * one was given at the same index, its plot.
 */
#include "report/html.h"

#include "core/platform.h"

namespace vexb::blockhost {
namespace {

constexpr const char* kStyle = R"(body { font-family: sans-serif; margin: 24px; color: #222; max-width: 1100px; }
h1 { font-size: 20px; margin: 0 0 4px; }
h2 { font-size: 16px; margin: 0 0 6px; word-break: break-all; }
.plugin { border: 1px solid #ccc; border-left: 6px solid #2ca02c; border-radius: 4px; padding: 10px 16px; margin: 16px 0; }
.plugin.failed { border-left-color: #d62728; }
.facts { color: #555; margin: 2px 0; font-size: 13px; }
.output { font-size: 13px; margin-top: 4px; }
table { border-collapse: collapse; width: 100%; font-size: 13px; margin-top: 8px; }
th, td { text-align: left; padding: 3px 8px; border-bottom: 1px solid #eee; vertical-align: top; }
th { border-bottom: 1px solid #bbb; }
.pass { color: #1a7f1a; font-weight: bold; }
.fail { color: #c00; font-weight: bold; }
.skip { color: #777; font-weight: bold; }
td.detail { word-break: break-word; }
pre { background: #f6f6f6; padding: 6px; margin: 4px 0; white-space: pre-wrap; word-break: break-all; font-size: 12px; }
code { font-size: 12px; word-break: break-all; }
.plot { margin-top: 10px; overflow-x: auto; }
)";

// A result as a word in its colour.
std::string ResultCell(Result result) {
  // ResultWord supplies the CSS class (pass, fail or skip in kStyle) and ResultTag the visible
  // text.
  return "<span class=\"" + std::string(ResultWord(result)) + "\">" + ResultTag(result) + "</span>";
}

std::string Output(const std::string& label, const std::string& output) {
  // Empty output adds nothing, not even the label, so callers can append the result
  // unconditionally.
  if (output.empty()) return "";
  return "<div class=\"output\">" + Xml(label) + " (" + std::to_string(output.size()) + " bytes):<pre>" + Xml(output) +
         "</pre></div>";
}

// The last line of the plug-in's text: its summary, as `check` prints it.
std::string SummaryLine(const PluginOutcome& plugin) {
  std::string text = PluginText(plugin, false);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // If no newline remains, rfind returns npos and npos + 1 wraps to 0, so the whole text is kept;
  // for "a\nb\n" the trailing newline goes, rfind gives 1 and the result is "b".
  return text.substr(text.rfind('\n') + 1);
}

}  // namespace

std::string HtmlReport(const std::vector<PluginOutcome>& plugins, const std::vector<std::string>& plots,
                       const std::string& title) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n<title>" + Xml(title) +
                     "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n<h1>" + Xml(title) + "</h1>\n";
  std::string overall = OverallText(plugins);
  // The final character is dropped so the version and platform can follow on the same line.
  overall.pop_back();
  page += "<p class=\"facts\" id=\"overall\">" + Xml(overall) + "; blockhost " + VEXB_VERSION + " (" + Platform() +
          ")</p>\n<ul id=\"contents\">\n";
  // The anchor number i + 1 must match the section id written below, or the contents links break.
  for (std::size_t i = 0; i < plugins.size(); ++i)
    page += "<li><a href=\"#plugin-" + std::to_string(i + 1) + "\">" + Xml(plugins[i].plugin) + "</a> " +
            ResultCell(plugins[i].Passed() ? Result::kPass : Result::kFail) + "</li>\n";
  page += "</ul>\n";
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    const PluginOutcome& plugin = plugins[i];
    page += "<div class=\"plugin" + std::string(plugin.Passed() ? "" : " failed") + "\" id=\"plugin-" +
            std::to_string(i + 1) + "\">\n<h2>" + Xml(plugin.plugin) + " " +
            ResultCell(plugin.Passed() ? Result::kPass : Result::kFail) + "</h2>\n";
    // A nonzero load status closes the section here, so such a plug-in shows no check table and no
    // plot.
    if (plugin.load_status != 0) {
      page += "<p class=\"facts\">not checked (exit status " + std::to_string(plugin.load_status) +
              "): " + Xml(plugin.load_error) + "</p>\n" + Output("printed while it was loaded", plugin.load_output) +
              "\n</div>\n";
      continue;
    }
    // A revision of 0 is left out of the facts line.
    page += "<p class=\"facts\">signature " + Xml(plugin.signature.empty() ? "none found" : plugin.signature) +
            (plugin.revision != 0 ? ", revision " + std::to_string(plugin.revision) : "") +
            "; binding: " + Xml(plugin.binding) + "</p>\n<p class=\"facts summary\">" + Xml(SummaryLine(plugin)) +
            "</p>\n" + Output("printed while it was loaded and probed", plugin.load_output) +
            "<table class=\"checks\">\n<thead><tr><th>check</th><th>result</th><th>detail</th><th>ending</th></tr>"
            "</thead>\n<tbody>\n";
    for (const CheckOutcome& check : plugin.checks) {
      // The row id joins the plug-in's number with the escaped check name, so the same check name
      // can appear under different plug-ins.
      page += "<tr class=\"check\" id=\"plugin-" + std::to_string(i + 1) + "-" + Xml(check.name) + "\"><td>" +
              Xml(check.name) + "</td><td>" + ResultCell(check.verdict.result) + "</td><td class=\"detail\">" +
              Xml(check.verdict.detail);
      // The command that repeats a check is shown only when it is non-empty.
      if (!check.repeat.empty())
        page += "<div class=\"repeat\">repeat it: <code>" + Xml(check.repeat) + "</code></div>";
      page += Output("printed", check.output) + "</td><td>" + Xml(RequestEndName(check.ending)) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n";
    // The plots may be fewer than the plug-ins; a missing or empty entry draws nothing. The SVG is
    // inserted unescaped because it is markup.
    if (i < plots.size() && !plots[i].empty()) page += "<div class=\"plot\">\n" + plots[i] + "</div>\n";
    page += "</div>\n";
  }
  return page + "</body>\n</html>\n";
}

}  // namespace vexb::blockhost
