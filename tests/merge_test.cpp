// blockhost check and fuzz split among shards (--shard K/N), each shard a
// process of its own in a folder of its own, as on a machine of its own, and
// their JSON reports joined by blockhost merge: held to the report of one run
// of the whole, its text, JSON, JUnit, exit status and corpus, word for word,
// times aside (and fuzz's runs a second and lanes, which the shards sum).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "blockhost_run.h"
#include "deliverables.h"
#include "misbehaving_plugins.h"
#include "report_compare.h"
#include "test_files.h"

namespace vexb::test {
namespace {

namespace fs = std::filesystem;

// A folder of the test program's own for the runs' folders and reports.
const fs::path& WorkFolder() { return TemporaryFolder("merge_test"); }

// blockhost started in `folder` (made where missing), as a CI job or a pod
// starts it in its working folder; `environment` as for Blockhost.
Result BlockhostIn(const fs::path& folder, const std::string& arguments, const std::string& environment = "") {
  fs::create_directories(folder);
  std::vector<std::string> command = blockhost::SplitWords(arguments, "'\"");
  command.insert(command.begin(), ProgramFolder() + "blockhost");
  return Execute(command, folder, blockhost::SplitWords(environment, "'\""));
}

// The reports of a run: its status, text, JSON and JUnit.
struct Reports {
  Result result;
  std::string json, junit;
};

// One run's reports held to another's, times aside.
void ExpectSameReports(const Reports& merged, const Reports& single) {
  EXPECT_EQ(merged.result.status, single.result.status) << merged.result.err;
  EXPECT_EQ(WithoutRate(merged.result.out), WithoutRate(single.result.out));
  EXPECT_EQ(Timeless(merged.json), Timeless(single.json));
  EXPECT_EQ(TimelessJunit(merged.junit), TimelessJunit(single.junit));
}

// `arguments` run once whole and as `count` shards, each in a folder of its
// own (one shard's K from a Kubernetes Indexed Job's index, another's from a
// Slurm array job's), then merged: the single run's reports and the merged.
std::pair<Reports, Reports> SingleAndMerged(const std::string& name, const std::string& arguments, unsigned count,
                                            const std::string& merge_arguments = "") {
  const fs::path work = WorkFolder() / name;
  Reports single;
  const std::string reports =
      " --json " + (work / "single.json").string() + " --junit " + (work / "single.xml").string();
  single.result = BlockhostIn(work / "single", arguments + " -j 2" + reports);
  single.json = ReadFile(work / "single.json");
  single.junit = ReadFile(work / "single.xml");
  std::string shards;
  for (unsigned k = count; k-- > 0;) {
    const std::string index = std::to_string(k), of = "/" + std::to_string(count);
    const std::string environment = k == 1 ? "JOB_COMPLETION_INDEX=1" : k == 2 ? "SLURM_ARRAY_TASK_ID=2" : "";
    const fs::path report = work / ("shard" + index + ".json");
    const Result shard = BlockhostIn(
        work / ("shard" + index),
        arguments + " -j 1 --shard " + (environment.empty() ? index : "auto") + of + " --json " + report.string(),
        environment);
    EXPECT_TRUE(fs::exists(report)) << shard.err;
    shards += " " + report.string();
  }
  Reports merged;
  merged.result = BlockhostIn(work / "merged", "merge" + shards + " --json " + (work / "merged.json").string() +
                                                   " --junit " + (work / "merged.xml").string() + merge_arguments);
  merged.json = ReadFile(work / "merged.json");
  merged.junit = ReadFile(work / "merged.xml");
  return {single, merged};
}

std::string AllDeliverables() {
  std::string files;
  for (const Deliverable& d : kDeliverables) files += std::string(" ") + ProgramFolder() + d.file;
  return files;
}

// check's shards take every Nth plug-in: merged, the report of one run, in
// the order of the plug-ins, with the status of the first that could not be
// loaded; however many shards, a shard with no plug-in among them; and a
// folder with none, which every shard reports as one run does.
TEST(Merge, CheckShardsMergeToTheReportOfOneRun) {
  const std::string test_plugins = ProgramFolder() + "test-plugins/";
  const fs::path empty = WorkFolder() / "empty";
  fs::create_directories(empty);
  struct Case {
    std::string name, plugins;
    unsigned shards;
    int status;
  };
  const Case cases[] = {
      {"all", AllDeliverables() + " " + test_plugins + "signal_writer.so missing.so " + test_plugins + "quits.so", 3,
       3},
      {"fewer", " " + ProgramFolder() + "remainder_r2.so " + test_plugins + "quits.so", 3, 1},
      {"none", " " + empty.string(), 2, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [single, merged] = SingleAndMerged("check-" + c.name, "check" + c.plugins, c.shards);
    EXPECT_EQ(single.result.status, c.status) << single.result.err;
    ExpectSameReports(merged, single);
  }
}

// fuzz's shards play every Nth lot of the campaign's seeds and stop after
// their own tenth failure: merged, the report of one run, for the plug-ins
// whose faults only orders of calls show, each with its first failing run
// shrunk as one run shrinks it and the command that replays it; the corpus
// that one run leaves, from a corpus with a run of its own that still fails.
TEST(Merge, FuzzShardsMergeToTheReportOfOneRunAndItsCorpus) {
  const fs::path work = WorkFolder() / "fuzz";
  std::string plugins;
  for (const FuzzFault& fault : FuzzFaults()) plugins += " " + ProgramFolder() + "test-plugins/" + fault.plugin + ".so";
  plugins += " " + ProgramFolder() + "remainder_r2.so";
  // The corpus every run starts from: shares_cache's run of seed 74.
  const Result kept = BlockhostIn(
      work / "start", "fuzz " + ProgramFolder() + "test-plugins/shares_cache.so --seed 74 --runs 1 --corpus corpus");
  ASSERT_EQ(kept.status, 1) << kept.err;
  for (const char* folder : {"single", "shard0", "shard1", "shard2", "merged"}) {
    fs::create_directories(work / folder);
    fs::copy(work / "start" / "corpus", work / folder / "corpus", fs::copy_options::recursive);
  }

  const auto [single, merged] =
      SingleAndMerged("fuzz", "fuzz" + plugins + " --seed 1 --runs 600 --corpus corpus", 3, " --corpus corpus");
  EXPECT_EQ(single.result.status, 1) << single.result.err;
  ExpectSameReports(merged, single);

  // Said again for each fault, for a failure message that names it.
  const nlohmann::json one = nlohmann::json::parse(single.json), joined = nlohmann::json::parse(merged.json);
  for (std::size_t i = 0; i < FuzzFaults().size(); ++i) {
    SCOPED_TRACE(FuzzFaults()[i].plugin);
    const nlohmann::json& check = joined["plugins"][i]["checks"][0];
    const std::string detail = check["detail"], one_detail = one["plugins"][i]["checks"][0]["detail"];
    EXPECT_NE(detail.find(FuzzFaults()[i].rule), std::string::npos) << detail;
    ASSERT_NE(detail.find("the first, "), std::string::npos) << detail;
    EXPECT_EQ(detail.substr(detail.find("the first, ")), one_detail.substr(one_detail.find("the first, ")));
    EXPECT_EQ(check["repeat"], one["plugins"][i]["checks"][0]["repeat"]);
    EXPECT_FALSE(check.contains("shard")) << "merged, it is no shard's";
  }

  // The corpus: what one run kept, file for file.
  std::map<std::string, std::string> single_corpus, merged_corpus;
  for (const fs::directory_entry& entry : fs::directory_iterator(work / "single" / "corpus"))
    single_corpus[entry.path().filename().string()] = ReadFile(entry.path());
  for (const fs::directory_entry& entry : fs::directory_iterator(work / "merged" / "corpus"))
    merged_corpus[entry.path().filename().string()] = ReadFile(entry.path());
  EXPECT_GT(single_corpus.size(), 10u);
  EXPECT_EQ(merged_corpus, single_corpus);
}

// What merge refuses, each with its status and a line that says why: a shard
// missing or given twice, the shards of another N, of another command, of
// other plug-ins or of other options (naming the option and both values),
// and a file that is no report.
TEST(Merge, RefusesReportsThatAreNotOneRunsShards) {
  const fs::path work = WorkFolder() / "refused";
  const std::string plugin = " " + ProgramFolder() + "remainder_r2.so";
  std::map<std::string, std::string> report;
  // Each report by its name: its command line but for --shard and --json.
  const std::pair<std::string, std::string> runs[] = {
      {"check02", "check" + plugin + " --only shape --shard 0/2"},
      {"check12", "check" + plugin + " --only shape --shard 1/2"},
      {"check03", "check" + plugin + " --only shape --shard 0/3"},
      {"binding12", "check" + plugin + " --only binding --shard 1/2"},
      {"other12", "check " + ProgramFolder() + "balance_r2.so --only shape --shard 1/2"},
      {"fuzz12", "fuzz" + plugin + " --runs 5 --shard 1/2"},
      {"fuzz02", "fuzz" + plugin + " --runs 6 --shard 0/2"},
  };
  for (const auto& [name, arguments] : runs) {
    report[name] = (work / (name + ".json")).string();
    ASSERT_EQ(BlockhostIn(work, arguments + " --json " + report[name]).status, 0) << arguments;
  }
  std::ofstream(work / "garbage.json") << "{\"tool\": \"blockhost\"";
  struct Case {
    std::string reports;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {report["check02"], 2, "no report of shard 1/2: the merged report would lack its share of the work"},
      {report["check02"] + " " + report["check02"] + " " + report["check12"], 2, "are both shard 0/2"},
      {report["check02"] + " " + report["check03"], 2, "the shards of one run have the same N"},
      {report["check02"] + " " + report["fuzz12"], 2, "is a report of fuzz"},
      {report["check02"] + " " + report["binding12"], 2,
       "binding12.json and " + report["check02"] + " are shards of different runs: --only [\"binding\"] in " +
           report["binding12"] + ", [\"shape\"] in " + report["check02"]},
      {report["check02"] + " " + report["other12"], 2,
       "are shards of different runs: plug-in 1 is " + ProgramFolder() + "balance_r2.so in one, " + ProgramFolder() +
           "remainder_r2.so in the other"},
      {report["fuzz02"] + " " + report["fuzz12"], 2,
       "are shards of different runs: --runs 5 in " + report["fuzz12"] + ", 6 in " + report["fuzz02"]},
      {(work / "garbage.json").string(), 9, "garbage.json: not a JSON report of blockhost check or fuzz"},
      {report["check02"] + " " + report["check12"] + " --corpus corpus", 2, "keeps no corpus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reports);
    const Result merged = BlockhostIn(work, "merge " + c.reports);
    EXPECT_EQ(merged.status, c.status) << merged.err;
    EXPECT_NE(merged.err.find(c.message), std::string::npos) << merged.err;
    EXPECT_EQ(merged.err.find('\n'), merged.err.size() - 1) << "one line: " << merged.err;
  }
  EXPECT_EQ(BlockhostIn(work, "merge " + report["check12"] + " " + report["check02"]).status, 0);
}

}  // namespace
}  // namespace vexb::test
