// blockhost's commands, each in a file of its own (command_*.cpp). Every
// command reaches the plug-in through workers (supervisor.h): none loads it
// in the process that reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "supervisor.h"

namespace vexb::blockhost {

struct CheckOptions {
  std::optional<std::string> signature;   // given, instead of the one found
  std::vector<std::string> only;          // run these checks alone
  std::vector<std::string> skip;          // and none of these
  std::optional<std::string> references;  // folder of reference runs
  bool json = false;                      // the report as JSON on standard output
  std::optional<std::string> json_file;   // and/or into this file
  std::optional<std::string> junit_file;  // JUnit XML into this file
  unsigned jobs = 1;                      // plug-ins checked at once
  WorkerOptions worker;
};

// Checks every plug-in of `paths` (plug-in files, or folders whose plug-ins
// are all checked) and reports. Answers kOk when every plug-in passed, else
// the status of the first that could not be loaded (kMissingFile,
// kNotLoadable, kNoEntryPoint), else kCheckFailed.
int CheckCommand(const std::vector<std::string>& paths, const CheckOptions& options);
// The plug-in files of `paths`: files as given, folders as their files with
// one of `extensions` (".dll", ".so"), sorted; throws Fatal (kNothingChecked)
// for a folder with none.
std::vector<std::string> PluginFiles(const std::vector<std::string>& paths,
                                     const std::vector<std::string>& extensions);
// check --list: every check's name and what it verifies.
int ListCommand();

struct RunOptions {
  std::string plugin;
  std::optional<std::string> signature;
  std::vector<std::string> sets;  // Vk=VALUE
  std::optional<std::string> input;
  std::optional<std::size_t> steps;
  std::string format = "table";
  std::optional<std::string> trace;  // "" for standard error
  std::optional<std::string> reference;
  std::optional<double> tolerance;
  WorkerOptions worker;
};
int RunCommand(const RunOptions& options);

struct InspectOptions {
  std::optional<std::string> manifest;  // deliverables.tsv: what each file should be
  std::optional<std::string> machine;   // the machine required (i386, x86-64)
  bool json = false;                    // the report as JSON on standard output
  std::optional<std::string> json_file;
  std::optional<std::string> junit_file;
};
// Reads every plug-in file of `paths` (files, or folders whose .dll and .so
// files are all read) without loading it and reports each fact found, pass
// or fail. Answers kOk when every fact of every file passed, kMissingFile for
// the first file that does not exist, else kCheckFailed.
int InspectCommand(const std::vector<std::string>& paths, const InspectOptions& options);

int ShapeCommand(const std::string& plugin, const WorkerOptions& worker);

// Loads `plugin` in the lane's worker and reports its binding on standard
// error; throws Fatal when the file is missing, cannot be loaded, has no
// entry point, or the plug-in ends its worker.
void LoadForCommand(Lane& lane, const std::string& plugin);
// The answer of a request of `run` or `shape`; throws Fatal (kPluginEnded)
// when the plug-in ended its worker, or the answer's own error.
Json Expect(const Answer& answer, const std::string& plugin, const char* doing);

}  // namespace vexb::blockhost
