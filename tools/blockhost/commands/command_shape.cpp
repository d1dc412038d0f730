// blockhost shape: the StructureSignature a plug-in accepts.
#include <cstdio>

#include "commands/command_line.h"
#include "commands/commands.h"

namespace vexb::blockhost {
namespace {

// Its lines of the usage, and what --help says it does.
constexpr const char* kShapeUsage = R"(  blockhost shape PLUGIN [--timeout SECONDS]
)";
// The search order described here is done by the worker answering SignatureRequest, not by code in
// this file.
constexpr const char* kShapeHelp =
    R"(shape   prints the StructureSignature that the plug-in accepts, found by asking CheckVariables:
        "{SS}" followed by 0 to 64 "D"s, then the same with 0, 1 and 3 to 8 leading "S"s.
)";

// Only the plug-in file and the worker's options; shape has no formatting choices.
struct ShapeOptions {
  std::string plugin;
  WorkerOptions worker;
};

}  // namespace

namespace {

int ShapeCommand(const ShapeOptions& options) {
  const std::string& plugin = options.plugin;
  Supervisor supervisor(options.worker);
  LoadForCommand(supervisor, plugin);
  // SignatureRequest{} gives no signature, so the worker searches for one; the signature is
  // printed alone on the first line of standard output.
  std::puts(Expect<SignatureReply>(supervisor.Ask(SignatureRequest{}), plugin, "its signature was looked for")
                .signature.c_str());
  // The variables by name and role, where the file describes them.
  if (const std::optional<Description> description = FileDescription(plugin)) {
    // Printed only where the plug-in's file has a description; otherwise the signature is the
    // whole output.
    std::printf("%s\n", description->model.c_str());
    for (std::size_t k = 0; k < description->variables.size(); ++k)
      std::printf("  V%-3zu %-13s %s\n", k, RoleName(description->variables[k].role),
                  description->variables[k].name.c_str());
  }
  // kOk whether a description was found or not; failures arrive as thrown errors from loading or
  // Expect.
  return kOk;
}

}  // namespace

Command AddShapeCommand(CLI::App& app) {
  const auto options = std::make_shared<ShapeOptions>();
  CLI::App* shape = app.add_subcommand("shape", "print the StructureSignature that a plug-in accepts");
  shape->add_option("PLUGIN", options->plugin, "the plug-in file")->required()->type_name("FILE");
  AddWorkerOptions(*shape, options->worker);
  // The lambda holds the shared options, so they outlive this function until the command runs.
  return {shape, [options] { return ShapeCommand(*options); }, kShapeUsage, kShapeHelp};
}

}  // namespace vexb::blockhost
