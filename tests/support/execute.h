// Programs started from the tests as their users start them, through
// blockhost's process layer (process/process.h), and the files they write
// read back (test_files.h): for the test programs of every build and the
// judges alike.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process/process.h"
#include "test_files.h"

namespace vexb::test {

struct Result {
  int status;  // -1: it did not exit of its own
  std::string out;
  std::string err;
};

// Runs a program (looked for on PATH when it names no folder) with its
// arguments, in `folder` unless it is empty, with `environment` ("NAME=value"
// each) set over this process's own, its standard output and error kept. A
// program still running after half an hour (a 32-bit wine session under
// emulation takes minutes) is ended, and its error output says so.
inline Result Execute(const std::vector<std::string>& command, const std::filesystem::path& folder = {},
                      const std::vector<std::string>& environment = {}) {
  blockhost::ProgramOptions options;
  options.folder = folder.string();
  options.environment = environment;
  options.time_limit = std::chrono::minutes(30);
  const blockhost::ProgramRun run = blockhost::RunProgram(command, options);
  std::string err = run.err + run.error;
  if (run.timed_out) err += "\n[" + command.front() + " was ended at the time limit]";
  return {run.exit_status, run.out, err};
}

}  // namespace vexb::test
