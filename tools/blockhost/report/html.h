// The report of `check` as one HTML page that needs nothing else: inline CSS,
// no script, nothing fetched. A section per plug-in with its checks (result,
// detail, how each ended, what the plug-in printed, the command that repeats
// a failed one) and, where drawn, its reference run as inline SVG. Everything
// that comes from a plug-in or the system is escaped; the page is well-formed
// XML as well as HTML.
#pragma once

#include <string>
#include <vector>

#include "report/report.h"

namespace vexb::blockhost {

// `plots[i]`, when not empty, is an SVG element (PlotSvg) for plugins[i].
std::string HtmlReport(const std::vector<PluginOutcome>& plugins, const std::vector<std::string>& plots,
                       const std::string& title);

}  // namespace vexb::blockhost
