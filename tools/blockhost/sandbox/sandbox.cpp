// The sandbox's options and its words in the report, the same on every
// platform.
#include "sandbox/sandbox.h"

#include <CLI/CLI.hpp>

#include <filesystem>

namespace vexb::blockhost {

// What this platform's half applies, in the report's words: "files,
// network, ...", with what it cannot apply here.
std::string SandboxRules(const SandboxOptions& options);

void AddSandboxOptions(CLI::App& command, SandboxOptions& options) {
  CLI::Option* off = command.add_flag_callback(
      "--no-sandbox", [&options] { options.mode = SandboxOptions::Mode::kOff; },
      "run the workers unconfined, with all the rights of the user (for a debugger; the report says so)");
  command
      .add_option_function<std::string>(
          "--sandbox",
          [&options](const std::string& mode) {
            options.mode = mode == "strict" ? SandboxOptions::Mode::kStrict : SandboxOptions::Mode::kOn;
          },
          "on (the default): confine every worker, saying once what this system cannot confine; strict: refuse to "
          "start a worker that cannot be confined whole")
      ->check(CLI::IsMember({"on", "strict"}).description(""))
      ->excludes(off)
      ->type_name("on|strict");
  command.add_option("--memory-limit", options.memory_mib, "MiB of memory a worker may take (default 1024)")
      ->check(CLI::Range(16u, 1u << 20))
      ->type_name("MIB");
  // What the workers read: the plug-ins' folders (a folder given, or the
  // folder of a file given), the reference runs. Known before any worker
  // starts, for wine's server too, which opens the files its clients open.
  command.parse_complete_callback([&command, &options] {
    namespace fs = std::filesystem;
    std::error_code error;
    if (const CLI::Option* plugins = command.get_option_no_throw("PLUGIN"))
      for (const std::string& path : plugins->results())
        options.readable.push_back(fs::is_directory(path, error)
                                       ? fs::absolute(path, error).lexically_normal().string()
                                       : fs::absolute(path, error).lexically_normal().parent_path().string());
    const CLI::Option* references = command.get_option_no_throw("--references");
    if (references != nullptr && references->count() > 0)
      options.readable.push_back(fs::absolute(references->as<std::string>(), error).lexically_normal().string());
  });
}

void Attempts::Note(const std::string& what) {
  for (auto& [text, count] : seen_)
    if (text == what) {
      ++count;
      return;
    }
  seen_.emplace_back(what, 1);
}

std::string Attempts::Take() {
  std::string text;
  for (const auto& [what, count] : seen_)
    text += (text.empty() ? "" : "; ") + what + (count > 1 ? " (" + std::to_string(count) + " times)" : "");
  seen_.clear();
  return text;
}

std::string SandboxDescription(const SandboxOptions& options) {
  if (options.mode == SandboxOptions::Mode::kOff) return "off (--no-sandbox): the plug-in ran with the user's rights";
  return std::string(options.mode == SandboxOptions::Mode::kStrict ? "strict: " : "on: ") + SandboxRules(options);
}

}  // namespace vexb::blockhost
