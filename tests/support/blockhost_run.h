// Programs started from the tests as their users start them, through the
// process layer's runner: blockhost from the build's folder, and any other
// program (xmllint, a browser, the compiler).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "plugin_library.h"
#include "process/process.h"

namespace vexb::test {

struct Result {
  int status;  // -1: it did not exit of its own
  std::string out;
  std::string err;
};

// Runs a program (looked for on PATH when it names no folder) with its
// arguments, in `folder` unless it is empty, with `environment` ("NAME=value"
// each) set over this process's own, its standard output and error kept.
inline Result Execute(const std::vector<std::string>& command, const std::string& folder = "",
                      const std::vector<std::string>& environment = {}) {
  blockhost::ProgramOptions options;
  options.folder = folder;
  options.environment = environment;
  options.time_limit = std::chrono::minutes(10);
  const blockhost::ProgramRun run = blockhost::RunProgram(command, options);
  std::string err = run.err + run.error;
  if (run.timed_out) err += "\n[" + command.front() + " was ended at the time limit]";
  return {run.exit_status, run.out, err};
}

// Runs blockhost from the build's folder, where the plug-ins are, with
// `environment` ("NAME=value" words, split at blanks) set; `program`: a copy
// of it elsewhere. The arguments are split at blanks; a word in single or
// double quotes may hold blanks.
inline Result Blockhost(const std::string& arguments, const std::string& environment = "",
                        const std::string& program = "") {
  std::vector<std::string> command = blockhost::SplitWords(arguments, "'\"");
  command.insert(command.begin(), program.empty() ? ProgramFolder() + "blockhost" : program);
  return Execute(command, ProgramFolder(), blockhost::SplitWords(environment, "'\""));
}

}  // namespace vexb::test
