// blockhost shape: the StructureSignature a plug-in accepts. Also the load
// that `run` shares.
#include <cstdio>
#include <filesystem>

#include "commands/command_line.h"
#include "commands/commands.h"

namespace vexb::blockhost {
namespace {

// Its lines of the usage, and what --help says it does.
constexpr const char* kShapeUsage = R"(  blockhost shape PLUGIN [--timeout SECONDS]
)";
constexpr const char* kShapeHelp =
    R"(shape   prints the StructureSignature that the plug-in accepts, found by asking CheckVariables:
        "{SS}" followed by 0 to 64 "D"s, then the same with 0, 1 and 3 to 8 leading "S"s.
)";

struct ShapeOptions {
  std::string plugin;
  WorkerOptions worker;
};

}  // namespace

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

namespace {

int ShapeCommand(const ShapeOptions& options) {
  const std::string& plugin = options.plugin;
  Supervisor supervisor(options.worker);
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

}  // namespace

Command AddShapeCommand(CLI::App& app) {
  const auto options = std::make_shared<ShapeOptions>();
  CLI::App* shape = app.add_subcommand("shape", "print the StructureSignature that a plug-in accepts");
  shape->add_option("PLUGIN", options->plugin, "the plug-in file")->required()->type_name("FILE");
  AddWorkerOptions(*shape, options->worker);
  return {shape, [options] { return ShapeCommand(*options); }, kShapeUsage, kShapeHelp};
}

}  // namespace vexb::blockhost
