// Programs started from the tests as their users start them, through the
// process layer's runner: blockhost from the build's folder, and any other
// program (xmllint, a browser, the compiler).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "plugin_library.h"
#include "blockhost/process.h"

namespace vexb::test {

struct Result {
  int status;  // -1: it did not exit of its own
  std::string out;
  std::string err;
};

// Runs a program (looked for on PATH when it names no folder) with its
// arguments, in `folder` unless it is empty, with its standard output and
// error kept.
inline Result Execute(const std::vector<std::string>& command, const std::string& folder = "") {
  blockhost::ProgramOptions options;
  options.folder = folder;
  options.time_limit = std::chrono::minutes(10);
  const blockhost::ProgramRun run = blockhost::RunProgram(command, options);
  std::string err = run.err + run.error;
  if (run.timed_out) err += "\n[" + command.front() + " was ended at the time limit]";
  return {run.exit_status, run.out, err};
}

// Runs blockhost from the build's folder, where the plug-ins are. The
// arguments are split at blanks; a word in single or double quotes may hold
// blanks.
inline Result Blockhost(const std::string& arguments) {
  std::vector<std::string> command = blockhost::SplitWords(arguments, "'\"");
  command.insert(command.begin(), ProgramFolder() + "blockhost");
  return Execute(command, ProgramFolder());
}

}  // namespace vexb::test
