// What blockhost's commands share, each helper in a file named for it
// (plugin_files.cpp, ask_run.cpp, ...). Each command is in a file of its
// own (command_*.cpp), from which it adds itself to the command line
// (command_line.h). Every command reaches the plug-in through workers
// (supervisor.h): none loads it in the process that reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "checks/steps.h"
#include "core/description.h"
#include "core/error.h"
#include "core/json.h"
#include "core/shard.h"
#include "core/steps.h"
#include "host/host_block.h"
#include "image/description.h"
#include "report/report.h"
#include "worker/supervisor.h"

namespace vexb::blockhost {

// The plug-in files of `paths`: files as given, folders as their files with
// one of `extensions` (".dll", ".so", whatever the case of the file's name:
// PAIRSPLIT_R2.DLL), sorted; throws Error (kNothingChecked) for a folder
// with none.
std::vector<std::string> PluginFiles(const std::vector<std::string>& paths, const std::vector<std::string>& extensions);
// The extensions of the plug-ins a folder is searched for: both kinds, each
// file then loaded by the worker of its kind (loader.h), or read by inspect.
std::vector<std::string> PluginExtensions();

// What a worker's run answered: the variables after each step, the notes on
// the way and the first stray write.
struct RunAnswer {
  std::vector<StepValues> steps;
  std::vector<std::string> notes;
  std::string stray;
};
// Runs `plan` on a block of the plug-in loaded in the lane, whose variables
// the worker names as `variables` does; throws Error as Expect does.
// `trace` takes the trace lines.
RunAnswer AskRun(Supervisor& supervisor, const std::string& plugin, const std::string& signature, const RunPlan& plan,
                 const Described& variables, const TraceHandler& trace = {});
// The plug-in's reference run from the folder, drawn as `run --plot` draws
// it, for the HTML report; empty where its reference check did not run to a
// verdict or there is no reference run for it.
std::string ReferencePlot(Supervisor& supervisor, const PluginOutcome& outcome, const std::string& references);
// The labels of a block's variables for a plot (Plot::labels): "Vk name"
// where the plug-in's file describes its variables, else "Vk"; empty for
// the signals.
std::vector<std::string> PlotLabels(const host::HostBlock& block, const std::optional<Description>& description);
// Writes a report file; throws Error (kUsage) when it cannot be written.
void WriteReportFile(const std::string& path, const std::string& text);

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

// Writes the report of `check`, `fuzz` or `inspect` (the text, as each
// plug-in is done, is the caller's): JSON to standard output or a file,
// JUnit (under `title`, "blockhost check") to a file; answers the exit
// status the outcomes call for.
// With `nothing`, why no check ran: the reports say so, with no plug-in.
// `extra`: fields set over the JSON report's own (JsonReport).
int FinishReport(const std::vector<PluginOutcome>& outcomes, bool json, const std::optional<std::string>& json_file,
                 const std::optional<std::string>& junit_file, const std::string& title,
                 const std::string& nothing = "", const Json& extra = Json::object());
// The JSON report's field that places a shard's report among the shards of
// one command (--shard K/N): {"shard": {"index": K, "count": N, "plugins":
// [the plug-in files of the whole], "options": {option: value}}}, where
// `options` holds, by the option's name, each value that shapes what the
// shards find (not -j, whose lanes find what one lane finds), so that merge
// joins only the shards of one run; none for a whole run.
Json ShardField(const Shard& shard, const std::vector<std::string>& plugins, const Json& options);
// The fuzz report of one plug-in as one run of the whole campaign would
// have written it, from its shards' reports of it (in the order of the
// shards); with `corpus`, the failing runs that run would have kept are
// written there, from the shards' reports. Throws Error where the shards
// played different campaigns, or with `corpus` kept none.
PluginOutcome MergeFuzzShards(const std::vector<PluginOutcome>& shards, const std::optional<std::string>& corpus);

// A plug-in file of the command line, or a folder that holds none, which is
// reported in its place while the others are checked.
struct PluginFile {
  std::string path;
  std::optional<Error> nothing;  // the folder's kNothingChecked, when it holds no plug-in file
};
// The files of each of `paths` in order, as PluginFiles finds them, a folder
// without any in its place; where no path gives a file, the reports asked
// for written with the reason before the error goes on: a CI server finds
// its report whatever the run found.
std::vector<PluginFile> FilesToReport(const std::vector<std::string>& paths, const std::vector<std::string>& extensions,
                                      bool json, const std::optional<std::string>& json_file,
                                      const std::optional<std::string>& junit_file, const std::string& title);
// Their paths, as the reports name them.
std::vector<std::string> PathsOf(const std::vector<PluginFile>& files);
// The report of a folder that holds no plug-in file, in its place.
PluginOutcome NothingIn(const PluginFile& folder);

// Loads `plugin` in the lane's worker and reports its binding on standard
// error; throws Error when the file is missing, cannot be loaded, has no
// entry point, or the plug-in ends its worker.
void LoadForCommand(Supervisor& supervisor, const std::string& plugin);
// For a request of `run` or `shape`: throws Error (kPluginEnded) when the
// plug-in ended its worker, or the worker's refusal.
void ExpectAnswer(const Answer& answer, const std::string& plugin, const char* doing);
// The reply to such a request.
template <class Reply>
Reply Expect(const Answer& answer, const std::string& plugin, const char* doing) {
  ExpectAnswer(answer, plugin, doing);
  return answer.Get<Reply>();
}

}  // namespace vexb::blockhost
