// blockhost shape: the StructureSignature a plug-in accepts. Also the load
// that `run` shares.
#include <cstdio>
#include <filesystem>

#include "commands/commands.h"

namespace vexb::blockhost {

void ExpectAnswer(const Answer& answer, const std::string& plugin, const char* doing) {
  if (!answer.output.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "blockhost: %s printed while %s: \"%s\"\n", plugin.c_str(), doing,
                 Printable(answer.output, 400).c_str());
  }
  if (answer.end == RequestEnd::kNoWorker) throw Fatal{kNoWorker, answer.detail};
  if (!answer.answered()) throw Fatal{kPluginEnded, plugin + ": " + answer.detail + " (while " + doing + ")"};
  if (answer.refusal) throw Fatal{answer.refusal->status, answer.refusal->error};
}

void LoadForCommand(Supervisor& supervisor, const std::string& plugin) {
  std::error_code error;
  if (!std::filesystem::exists(plugin, error)) throw Fatal{kMissingFile, plugin + ": no such file"};
  const LoadReply loaded = Expect<LoadReply>(supervisor.Load(plugin), plugin, "it was loaded");
  if (loaded.binding)
    std::fprintf(stderr, "blockhost: %s: binding: %s\n", plugin.c_str(), loaded.binding->detail.c_str());
  if (!loaded.loaded) throw Fatal{loaded.status, loaded.error};
}

int ShapeCommand(const std::string& plugin, const WorkerOptions& worker) {
  Supervisor supervisor(worker);
  LoadForCommand(supervisor, plugin);
  std::puts(Expect<SignatureReply>(supervisor.Ask(SignatureRequest{}), plugin, "its signature was looked for")
                .signature.c_str());
  // The variables by name and role, where the file describes them.
  if (const std::optional<image::Description> description = FileDescription(plugin)) {
    std::printf("%s\n", description->model.c_str());
    for (std::size_t k = 0; k < description->variables.size(); ++k)
      std::printf("  V%-3zu %-13s %s\n", k, RoleName(description->variables[k].role),
                  description->variables[k].name.c_str());
  }
  return kOk;
}

}  // namespace vexb::blockhost
