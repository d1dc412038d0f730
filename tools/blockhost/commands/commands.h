// blockhost's commands, each in a file of its own (command_*.cpp). Every
// command reaches the plug-in through workers (supervisor.h): none loads it
// in the process that reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image/description.h"
#include "image/image.h"
#include "report/report.h"
#include "checks/steps.h"
#include "shared.h"
#include "worker/supervisor.h"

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
  std::optional<std::string> html_file;   // the report as one HTML page into this file
  WorkerOptions worker;
};

// Checks every plug-in of `paths` (plug-in files, or folders whose plug-ins
// are all checked) and reports. Answers kOk when every plug-in passed, else
// the status of the first that could not be loaded (kMissingFile,
// kNotLoadable, kNoEntryPoint), else kCheckFailed.
int CheckCommand(const std::vector<std::string>& paths, const CheckOptions& options);
// The plug-in files of `paths`: files as given, folders as their files with
// one of `extensions` (".dll", ".so", whatever the case of the file's name:
// PAIRSPLIT_R2.DLL), sorted; throws Fatal (kNothingChecked) for a folder
// with none.
std::vector<std::string> PluginFiles(const std::vector<std::string>& paths, const std::vector<std::string>& extensions);
// The extensions of the plug-ins a folder is searched for: both kinds, each
// file then loaded by the worker of its kind (loader.h).
inline std::vector<std::string> PluginExtensions(const WorkerOptions&) { return {".dll", ".so"}; }
// check --list: every check's name and what it verifies.
int ListCommand();

struct RunOptions {
  std::string plugin;
  std::optional<std::string> signature;
  std::vector<std::string> sets;  // Vk=VALUE
  std::optional<std::string> input;
  std::optional<std::size_t> steps;
  std::string format = "table";      // or csv, json
  std::optional<std::string> trace;  // "" for standard error
  std::optional<std::string> reference;
  std::optional<double> tolerance;
  std::size_t max_differences = 50;  // differing cells listed, the rest counted
  std::optional<std::string> plot;   // SVG file
  WorkerOptions worker;
};
int RunCommand(const RunOptions& options);

// What a worker's run answered: the variables after each step, the notes on
// the way and the first stray write.
struct RunAnswer {
  std::vector<StepValues> steps;
  std::vector<std::string> notes;
  std::string stray;
};
// Runs `plan` on a block of the plug-in loaded in the lane; throws Fatal as
// Expect does. `trace` takes the trace lines.
RunAnswer AskRun(Supervisor& supervisor, const std::string& plugin, const std::string& signature, const RunPlan& plan,
                 const TraceHandler& trace = {});
// The plug-in's reference run from the folder, drawn as `run --plot` draws
// it, for the HTML report; empty where its reference check did not run to a
// verdict or there is no reference run for it.
std::string ReferencePlot(Supervisor& supervisor, const PluginOutcome& outcome, const std::string& references);
// Writes a report file; throws Fatal (kUsage) when it cannot be written.
void WriteReportFile(const std::string& path, const std::string& text);

struct InspectOptions {
  std::optional<std::string> manifest;  // deliverables.tsv: what each file should be
  std::optional<std::string> machine;   // the machine required (i386, x86-64)
  bool json = false;                    // the report as JSON on standard output
  bool tsv = false;                     // a row of facts per file on standard output
  std::optional<std::string> json_file;
  std::optional<std::string> junit_file;
};
// Reads every plug-in file of `paths` (files, or folders whose .dll and .so
// files are all read) without loading it and reports each fact found, pass
// or fail. Answers kOk when every fact of every file passed, kMissingFile for
// the first file that does not exist, else kCheckFailed.
int InspectCommand(const std::vector<std::string>& paths, const InspectOptions& options);

int ShapeCommand(const std::string& plugin, const WorkerOptions& worker);

// What the workers find out of a plug-in before its checks: the load (status,
// error, binding), the signature (given, or found by a request of its own)
// and, where asked, the revision (by another), so that a crash in one of
// these costs only what needs it.
struct Probe {
  PluginOutcome outcome;
  std::string load_printed;  // what it printed while it was loaded
  std::string no_signature;  // why there is none, when there is none
  std::string no_revision;   // why it is unknown, when a request did not answer
};
Probe ProbePlugin(Supervisor& supervisor, const std::string& path, const std::optional<std::string>& signature,
                  bool revision_needed);

struct FuzzOptions {
  std::optional<std::string> signature;
  std::uint64_t seed = 1;
  std::uint64_t runs = 100;
  std::optional<double> duration;  // seconds, instead of a number of runs
  std::uint32_t blocks = 4;
  std::uint32_t calls = 64;
  bool print_steps = false;           // every run's steps before its verdict
  unsigned jobs = 1;                  // lanes, each a worker on seeds of its own
  std::optional<std::string> corpus;  // folder of failing runs: replayed first, each new one kept
  std::optional<std::string> replay;  // a corpus file to play instead of a campaign
  bool json = false;
  std::optional<std::string> json_file;
  std::optional<std::string> junit_file;
  WorkerOptions worker;
};
// Fuzzes every plug-in of `paths`; statuses as CheckCommand's.
int FuzzCommand(const std::vector<std::string>& paths, const FuzzOptions& options);

// Writes the report of `check`, `fuzz` or `inspect` (the text, as each
// plug-in is done, is the caller's): JSON to standard output or a file,
// JUnit (under `title`) to a file; answers the exit status the outcomes call
// for.
// With `nothing`, why no check ran: the reports say so, with no plug-in.
int FinishReport(const std::vector<PluginOutcome>& outcomes, bool json, const std::optional<std::string>& json_file,
                 const std::optional<std::string>& junit_file, const std::string& title,
                 const std::string& nothing = "");
// PluginFiles, and where it finds nothing to check, the reports asked for
// written with the reason before the error goes on: a CI server finds its
// report whatever the run found.
std::vector<std::string> FilesToReport(const std::vector<std::string>& paths,
                                       const std::vector<std::string>& extensions, bool json,
                                       const std::optional<std::string>& json_file,
                                       const std::optional<std::string>& junit_file, const std::string& title);

// Loads `plugin` in the lane's worker and reports its binding on standard
// error; throws Fatal when the file is missing, cannot be loaded, has no
// entry point, or the plug-in ends its worker.
void LoadForCommand(Supervisor& supervisor, const std::string& plugin);
// For a request of `run` or `shape`: throws Fatal (kPluginEnded) when the
// plug-in ended its worker, or the worker's refusal.
void ExpectAnswer(const Answer& answer, const std::string& plugin, const char* doing);
// The reply to such a request.
template <class Reply>
Reply Expect(const Answer& answer, const std::string& plugin, const char* doing) {
  ExpectAnswer(answer, plugin, doing);
  return answer.Get<Reply>();
}

}  // namespace vexb::blockhost
