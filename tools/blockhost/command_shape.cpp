// blockhost shape: the StructureSignature a plug-in accepts. Also the load
// that `run` shares.
#include <cstdio>
#include <filesystem>

#include "commands.h"

namespace vexb::blockhost {

namespace {

// The answer, whatever it says; throws Fatal when there is none.
const Json& Answered(const Answer& answer, const std::string& plugin, const char* doing) {
  if (!answer.output.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "blockhost: %s printed while %s: \"%s\"\n", plugin.c_str(), doing,
                 Printable(answer.output, 400).c_str());
  }
  if (answer.ending == Ending::kNoWorker) throw Fatal{kNoWorker, answer.detail};
  if (!answer.answered()) throw Fatal{kPluginEnded, plugin + ": " + answer.detail + " (while " + doing + ")"};
  return answer.value;
}

}  // namespace

Json Expect(const Answer& answer, const std::string& plugin, const char* doing) {
  Answered(answer, plugin, doing);
  if (answer.value.contains("error"))
    throw Fatal{answer.value.value("status", int(kUsage)), answer.value.value("error", "")};
  return answer.value;
}

void LoadForCommand(Lane& lane, const std::string& plugin) {
  std::error_code error;
  if (!std::filesystem::exists(plugin, error)) throw Fatal{kMissingFile, plugin + ": no such file"};
  const Answer load = lane.Load(plugin);
  const Json& loaded = Answered(load, plugin, "it was loaded");
  if (loaded.contains("binding"))
    std::fprintf(stderr, "blockhost: %s: binding: %s\n", plugin.c_str(), loaded["binding"].value("detail", "").c_str());
  if (!loaded.value("loaded", false)) throw Fatal{loaded.value("status", int(kNotLoadable)), loaded.value("error", "")};
}

int ShapeCommand(const std::string& plugin, const WorkerOptions& worker) {
  Lane lane(worker);
  LoadForCommand(lane, plugin);
  const Json found = Expect(lane.Ask({{"op", "signature"}}), plugin, "its signature was looked for");
  std::puts(found.value("signature", "").c_str());
  // The variables by name and role, where the file describes them.
  if (const std::optional<image::Description> description = FileDescription(plugin)) {
    std::printf("%s\n", description->model.c_str());
    for (std::size_t k = 0; k < description->variables.size(); ++k)
      std::printf("  V%-3zu %-13s %s\n", k, description->variables[k].role.c_str(),
                  description->variables[k].name.c_str());
  }
  return kOk;
}

}  // namespace vexb::blockhost
