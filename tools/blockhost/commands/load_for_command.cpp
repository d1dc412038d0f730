// The load of the plug-in that `run` and `shape` work on, and the answer
// they expect of each request: a failure ends the command.
#include <cstdio>
#include <filesystem>

#include "commands/commands.h"
#include "report/report.h"

namespace vexb::blockhost {

void ExpectAnswer(const Answer& answer, const std::string& plugin, const char* doing) {
  if (!answer.output.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "blockhost: %s printed while %s: \"%s\"\n", plugin.c_str(), doing,
                 Printable(answer.output, 400).c_str());
  }
  if (answer.end == RequestEnd::kNoWorker) throw Error(kNoWorker, answer.detail);
  if (!answer.answered()) throw Error(kPluginEnded, plugin + ": " + answer.detail + " (while " + doing + ")");
  if (answer.refusal) throw Error(answer.refusal->status, answer.refusal->error);
}

void LoadForCommand(Supervisor& supervisor, const std::string& plugin) {
  std::error_code error;
  if (!std::filesystem::exists(plugin, error)) throw Error(kMissingFile, plugin + ": no such file");
  const LoadReply loaded = Expect<LoadReply>(supervisor.Load(plugin), plugin, "it was loaded");
  if (loaded.binding)
    std::fprintf(stderr, "blockhost: %s: binding: %s\n", plugin.c_str(), loaded.binding->detail.c_str());
  if (!loaded.loaded) throw Error(loaded.status, loaded.error);
}

}  // namespace vexb::blockhost
