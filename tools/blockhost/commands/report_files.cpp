// The reports of a command written: to standard output and into the files
// the command line names.
#include <cstdio>
#include <fstream>

#include "commands/commands.h"

namespace vexb::blockhost {

void WriteReportFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) throw Error(kUsage, path + ": cannot be written");
}

int FinishReport(const std::vector<PluginOutcome>& outcomes, bool json, const std::optional<std::string>& json_file,
                 const std::optional<std::string>& junit_file, const std::string& title, const std::string& nothing,
                 const Json& extra) {
  // The command, the title's last word: "blockhost check" is check's.
  const std::string report = JsonReport(outcomes, title.substr(title.rfind(' ') + 1), nothing, extra);
  if (json) std::fputs(report.c_str(), stdout);
  std::fflush(stdout);
  if (json_file) WriteReportFile(*json_file, report);
  if (junit_file) WriteReportFile(*junit_file, JunitReport(outcomes, title, nothing));

  int status = kOk;
  for (const PluginOutcome& outcome : outcomes)
    status = Worst(status, outcome.load_status != 0 ? outcome.load_status
                           : outcome.Passed()       ? int(kOk)
                                                    : int(kCheckFailed));
  return status;
}

}  // namespace vexb::blockhost
