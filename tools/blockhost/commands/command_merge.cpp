// blockhost merge: the JSON reports of the shards of one check or fuzz
// (--shard K/N, each run on a machine of its own) joined into the report
// that one run of the whole would have written: its text, JSON, JUnit, exit
// status and, for fuzz, the corpus files it would have kept.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "core/file_bytes.h"

namespace vexb::blockhost {
namespace {

// Its lines of the usage, and what --help says it does.
constexpr const char* kMergeUsage =
    R"(  blockhost merge REPORT.json... [--format text|json] [--json FILE] [--junit FILE]
                       [--corpus FOLDER]
)";
constexpr const char* kMergeHelp =
    R"(merge   joins the JSON reports of the N shards of one check or fuzz (each run with --shard K/N, K
        from 0 to N-1, and --json FILE) into the report that one run of the whole would have
        written: its text, --format json, --json FILE, --junit FILE and its exit status. Every
        shard's report is given, once, in any order; shards of another command, of other plug-ins or
        with another value of an option that shapes what they find (all but -j, --print-steps and
        where the reports go) are refused, naming the plug-in or the option. --shard auto/N takes K
        from JOB_COMPLETION_INDEX (the index of a Kubernetes Indexed Job's pod) where it is set,
        else from SLURM_ARRAY_TASK_ID (a Slurm array job's, --array=0-(N-1)). check's shards check
        every Nth plug-in of the list from the Kth. fuzz's shards fuzz every plug-in, each on every
        Nth lot of the campaign's seeds from the Kth (a lot is a sixteenth of a shard's share of
        --runs, at most 4096 seeds; 256 with --duration), replay the whole corpus first, and stop
        after 10 failing runs of their own; merge keeps the seeds the shards covered together from
        the first on, the failing runs among them in the order of their seeds (up to 10, after which
        one run stops), the first as its shard shrank it, with the command that replays it, and sums
        the runs a second and the lanes. --corpus FOLDER writes into FOLDER (the corpus the shards
        started from) the failing runs one run would have kept there, from the reports of shards
        that ran with --corpus.

)";

struct MergeOptions {
  std::vector<std::string> reports;  // the shards' JSON reports
  std::string format = "text";       // or json, on standard output
  std::optional<std::string> json_file;
  std::optional<std::string> junit_file;
  std::optional<std::string> corpus;  // where fuzz's failing runs are kept
};

// A shard's report as merge reads it.
struct ShardReport {
  std::string path;
  std::string command;  // "check" or "fuzz"
  std::string platform;
  std::string nothing;  // why no check ran, where none did
  Shard place;
  std::vector<std::string> plugins;  // the plug-in files of the whole
  Json options = Json::object();     // the values that shape what it found
  std::vector<PluginOutcome> outcomes;
};

// The plug-in files of `outcomes`, in their order.
std::vector<std::string> ReportedFiles(const std::vector<PluginOutcome>& outcomes) {
  std::vector<std::string> files;
  files.reserve(outcomes.size());
  for (const PluginOutcome& outcome : outcomes) files.push_back(outcome.plugin);
  return files;
}

ShardReport ReadShardReport(const std::string& path) {
  std::string bytes;
  if (const std::optional<std::string> why = ReadBytes(path, bytes)) throw Error(kBadCsv, path + ": " + *why);
  ShardReport shard;
  shard.path = path;
  try {
    const Json report = Json::parse(bytes);
    shard.outcomes = ReadJsonReport(report);
    shard.command = report.at("command").get<std::string>();
    if (shard.command != "check" && shard.command != "fuzz")
      throw Error(kBadCsv, "a report of " + shard.command + ", where merge joins those of check and fuzz");
    shard.platform = report.at("platform").get<std::string>();
    if (report.contains("error")) shard.nothing = report.at("error").get<std::string>();
    shard.plugins = ReportedFiles(shard.outcomes);
    if (report.contains("shard")) {
      const Json& place = report.at("shard");
      shard.place = {place.at("index").get<unsigned>(), place.at("count").get<unsigned>()};
      shard.plugins = place.at("plugins").get<std::vector<std::string>>();
      shard.options = place.at("options");
      if (shard.place.count == 0 || shard.place.index >= shard.place.count)
        throw Error(kBadCsv, "shard " + shard.place.Text() + " is no shard");
    }
  } catch (const Json::exception& error) {
    throw Error(kBadCsv, path + ": not a JSON report of blockhost check or fuzz: " + error.what());
  } catch (const Error& error) {
    throw Error(error.status(), path + ": " + error.what());
  }
  return shard;
}

// A value of an option as the command line gives it; "none" for one not
// given.
std::string Shown(const Json& value) {
  if (value.is_null()) return "none";
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Why `shard` is not a shard of the same run as `some`, naming the first
// plug-in or option in which they differ; none where they are of one run.
std::optional<std::string> OtherRun(const ShardReport& shard, const ShardReport& some) {
  const std::string both = shard.path + " and " + some.path + " are shards of different runs: ";
  if (shard.plugins != some.plugins) {
    const auto [here, there] =
        std::mismatch(shard.plugins.begin(), shard.plugins.end(), some.plugins.begin(), some.plugins.end());
    if (here == shard.plugins.end() || there == some.plugins.end())
      return both + "of " + std::to_string(shard.plugins.size()) + " and " + std::to_string(some.plugins.size()) +
             " plug-ins";
    return both + "plug-in " + std::to_string(here - shard.plugins.begin() + 1) + " is " + *here + " in one, " +
           *there + " in the other";
  }
  Json names = Json::object();
  for (const Json* options : {&shard.options, &some.options})
    for (auto item = options->begin(); item != options->end(); ++item) names[item.key()] = true;
  for (auto name = names.begin(); name != names.end(); ++name) {
    const Json here = shard.options.value(name.key(), Json()), there = some.options.value(name.key(), Json());
    if (here != there)
      return both + name.key() + " " + Shown(here) + " in " + shard.path + ", " + Shown(there) + " in " + some.path;
  }
  return std::nullopt;
}

// The shards' reports in the order of their shards, every shard once, all
// of one command over the same plug-ins with the same options; throws Error
// (kUsage) otherwise.
std::vector<ShardReport> Shards(const std::vector<std::string>& paths) {
  std::vector<ShardReport> shards;
  shards.reserve(paths.size());
  for (const std::string& path : paths) shards.push_back(ReadShardReport(path));
  const ShardReport& some = shards[0];
  // Runs that found nothing to check said so before they took their shard:
  // one of them is the report of the whole.
  if (std::all_of(shards.begin(), shards.end(), [&](const ShardReport& shard) {
        return !shard.nothing.empty() && shard.nothing == some.nothing && shard.command == some.command;
      }))
    return {some};
  const unsigned count = some.place.count;
  std::map<unsigned, const ShardReport*> placed;
  for (const ShardReport& shard : shards) {
    if (shard.command != some.command)
      throw Error(kUsage, shard.path + " is a report of " + shard.command + ", " + some.path + " of " + some.command);
    if (shard.place.count != count)
      throw Error(kUsage, shard.path + " is shard " + shard.place.Text() + ", " + some.path + " shard " +
                              some.place.Text() + ": the shards of one run have the same N");
    if (const auto [at, added] = placed.emplace(shard.place.index, &shard); !added)
      throw Error(kUsage, shard.path + " and " + at->second->path + " are both shard " + shard.place.Text());
    if (const std::optional<std::string> why = OtherRun(shard, some)) throw Error(kUsage, *why);
    if (shard.nothing != some.nothing)
      throw Error(kUsage, shard.path + " and " + some.path + " are shards of different runs: " + shard.nothing);
  }
  std::string missing;
  for (unsigned k = 0; k < count; ++k)
    if (placed.count(k) == 0) missing += (missing.empty() ? "" : ", ") + Shard{k, count}.Text();
  if (!missing.empty())
    throw Error(kUsage, "no report of shard " + missing + ": the merged report would lack its share of the work");
  std::sort(shards.begin(), shards.end(),
            [](const ShardReport& a, const ShardReport& b) { return a.place.index < b.place.index; });
  return shards;
}

// The plug-ins of the whole run, in the order one run reports them.
std::vector<PluginOutcome> Joined(const std::vector<ShardReport>& shards, const std::optional<std::string>& corpus) {
  const std::size_t plugins = shards[0].plugins.size();
  const unsigned count = unsigned(shards.size());
  const bool check = shards[0].command == "check";
  // A check's shard reports every N-th plug-in from the K-th, a fuzz's
  // shard every plug-in, each on its own seeds.
  for (const ShardReport& shard : shards) {
    const std::vector<std::string> reported = ReportedFiles(shard.outcomes);
    if (reported != (check ? shard.place.Of(shard.plugins) : shard.plugins))
      throw Error(kBadCsv, shard.path + ": shard " + shard.place.Text() + " of " + std::to_string(plugins) +
                               " plug-ins reports " + std::to_string(reported.size()) + ", not its share of them");
  }
  std::vector<PluginOutcome> outcomes;
  outcomes.reserve(plugins);
  if (check) {
    // Plug-in i was checked by shard i mod N, as its (i / N)-th.
    for (std::size_t i = 0; i < plugins; ++i) outcomes.push_back(shards[i % count].outcomes[i / count]);
    return outcomes;
  }
  for (std::size_t i = 0; i < plugins; ++i) {
    std::vector<PluginOutcome> of_plugin;
    of_plugin.reserve(count);
    for (const ShardReport& shard : shards) of_plugin.push_back(shard.outcomes[i]);
    outcomes.push_back(MergeFuzzShards(of_plugin, corpus));
  }
  return outcomes;
}

int MergeCommand(const MergeOptions& options) {
  const std::vector<ShardReport> shards = Shards(options.reports);
  const ShardReport& some = shards[0];
  if (options.corpus && some.command != "fuzz")
    throw Error(kUsage, "merge: --corpus: the reports are of " + some.command + ", which keeps no corpus");
  const std::string title = "blockhost " + some.command;
  const bool json = options.format == "json";
  // The platform the shards ran on, which their reports name as one run's
  // would.
  const Json platform = {{"platform", some.platform}};
  if (!some.nothing.empty()) {
    FinishReport({}, json, options.json_file, options.junit_file, title, some.nothing, platform);
    throw Error(kNothingChecked, some.nothing);
  }
  const std::vector<PluginOutcome> outcomes = Joined(shards, options.corpus);
  if (!json) {
    for (const PluginOutcome& outcome : outcomes) std::fputs(PluginText(outcome, outcomes.size() > 1).c_str(), stdout);
    if (outcomes.size() > 1) std::fputs(OverallText(outcomes).c_str(), stdout);
  }
  return FinishReport(outcomes, json, options.json_file, options.junit_file, title, "", platform);
}

}  // namespace

Command AddMergeCommand(CLI::App& app) {
  const auto options = std::make_shared<MergeOptions>();
  CLI::App* merge = app.add_subcommand("merge", "join the reports of the shards of one check or fuzz");
  merge->add_option("REPORT", options->reports, "the shards' JSON reports (--json FILE)")
      ->required()
      ->type_name("REPORT.json");
  merge->add_option("--format", options->format, "report format on standard output")
      ->check(CLI::IsMember({"text", "json"}).description(""))
      ->type_name("text|json");
  merge->add_option("--json", options->json_file, "write the report as JSON to this file as well")->type_name("FILE");
  merge->add_option("--junit", options->junit_file, "write the report as JUnit XML to this file")->type_name("FILE");
  merge->add_option("--corpus", options->corpus, "write the failing runs one run would have kept into FOLDER")
      ->type_name("FOLDER");
  return {merge, [options] { return MergeCommand(*options); }, kMergeUsage, kMergeHelp};
}

}  // namespace vexb::blockhost
