// The campaign recipes of docs/integrating.md ("Spreading a campaign over
// machines") and docs/blockhost-fuzz-job.yaml, read from the docs as they
// stand: the Slurm recipe run on a real cluster, its merged report held to
// one run's; the GitHub Actions workflow, the GitLab CI pipeline and the
// Kubernetes manifest held to their formats' schemas by the validators of
// those formats, and each recipe to the time limits it sets itself.
//
// The arguments after GoogleTest's own:
//   --docs=FILE        docs/integrating.md
//   --manifest=FILE    docs/blockhost-fuzz-job.yaml
//   --validators=DIR   the validators, installed from tests/recipes by npm
//                      (node_modules/.bin, kubernetes.mjs)
//   --work=DIR         where the files and the campaign go
//   --release=DIR      the unzipped release (vexblocks-VERSION-win32/) whose
//                      DLLs the Slurm recipe fuzzes, with the blockhost on
//                      PATH (the SDK package's) and a cluster that sbatch
//                      reaches (SLURM_CONF) (SlurmStage)
//   --seconds=N        FUZZ_SECONDS, the campaign's time (SlurmStage)
//   --shards=N         FUZZ_SHARDS, the array's tasks (SlurmStage)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "execute.h"
#include "markdown.h"
#include "report_compare.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vexb::test::Execute, vexb::test::FencedBlocks, vexb::test::ReadFile, vexb::test::Result, vexb::test::WriteFile;

struct Parameters {
  fs::path docs, manifest, validators, work, release;
  std::string seconds = "60", shards = "2";
};
Parameters g;

const std::string kSpreading = "### Spreading a campaign over machines";

// The blocks fenced as `language` of the docs' section on campaigns.
std::vector<std::string> RecipeBlocks(const std::string& language) {
  return FencedBlocks(vexb::test::Section(ReadFile(g.docs), kSpreading), language);
}

// The first of `blocks` that holds `part`; empty where none does.
std::string BlockWith(const std::vector<std::string>& blocks, const std::string& part) {
  for (const std::string& block : blocks)
    if (block.find(part) != std::string::npos) return block;
  return "";
}

std::string GithubWorkflow() { return BlockWith(RecipeBlocks("yaml"), "runs-on:"); }
std::string GitlabPipeline() { return BlockWith(RecipeBlocks("yaml"), "parallel:"); }
std::string SlurmScript() { return BlockWith(RecipeBlocks("sh"), "#SBATCH"); }
std::string SlurmSubmission() { return BlockWith(RecipeBlocks("sh"), "sbatch --parsable"); }

// A YAML text as JSON, by the yaml package's own reader (a stream of
// documents: an array of them).
json YamlAsJson(const std::string& text, const std::string& name) {
  const fs::path file = g.work / "json" / name;
  WriteFile(file, text);
  const Result result = Execute(
      {"sh", "-c", "\"$0\" --json < \"$1\"", (g.validators / "node_modules/.bin/yaml").string(), file.string()});
  EXPECT_EQ(result.status, 0) << name << ": " << result.err;
  return result.status == 0 ? json::parse(result.out) : json();
}

// A recipe and the command of its format's validator, `{}` the file.
struct Recipe {
  std::string name, text;
  std::vector<std::string> validate;
  std::string broken_from, broken_to;  // a change that makes the file invalid
};

std::vector<Recipe> Recipes() {
  const fs::path bin = g.validators / "node_modules/.bin";
  return {
      {"github-workflow.yml", GithubWorkflow(), {(bin / "action-validator").string(), "{}"}, "runs-on:", "runs-onn:"},
      {"gitlab-ci.yml",
       GitlabPipeline(),
       {(bin / "gitlab-ci-local").string(), "--list", "--file", "{}"},
       "parallel: 4",
       "parallel: four"},
      {"blockhost-fuzz-job.yaml",
       ReadFile(g.manifest),
       {"node", (g.validators / "kubernetes.mjs").string(), "{}"},
       "completions: 8",
       "completions: eight"},
  };
}

// Runs the recipe's validator on `text` as a file of the recipe's name, in
// a folder of its own where the validator starts (the GitLab runner writes
// its own folder beside it).
Result Validate(const Recipe& recipe, const std::string& text, const std::string& folder) {
  const fs::path dir = g.work / "validate" / folder;
  fs::remove_all(dir);
  WriteFile(dir / recipe.name, text);
  std::vector<std::string> command = recipe.validate;
  for (std::string& word : command)
    if (word == "{}") word = recipe.name;
  return Execute(command, dir);
}

// Each recipe is what its format allows, as the format's own validator
// reads it: the GitHub workflow by the schema of workflow files, the GitLab
// pipeline by GitLab's schema of .gitlab-ci.yml (and its jobs as GitLab
// makes them), each object of the manifest by the Kubernetes API's schema of
// its kind. The same file with one field made wrong is refused, so that a
// validator that passes anything passes nothing here.
TEST(Recipes, EachHoldsToItsFormatsSchema) {
  for (const Recipe& recipe : Recipes()) {
    SCOPED_TRACE(recipe.name);
    ASSERT_FALSE(recipe.text.empty()) << "no such recipe in " << g.docs;
    const Result valid = Validate(recipe, recipe.text, "valid");
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
    const std::size_t at = recipe.text.find(recipe.broken_from);
    ASSERT_NE(at, std::string::npos) << recipe.broken_from;
    std::string broken = recipe.text;
    broken.replace(at, recipe.broken_from.size(), recipe.broken_to);
    const Result invalid = Validate(recipe, broken, "broken");
    EXPECT_NE(invalid.status, 0) << recipe.broken_to << " passed:\n" << invalid.out << invalid.err;
  }
}

// Seconds of a time written as Slurm ("01:15:00", "15:00") or GitLab ("45
// minutes", "1h 30m") writes it.
double SecondsOf(const std::string& text) {
  std::smatch clock;
  if (std::regex_match(text, clock, std::regex(R"((?:(\d+):)?(\d+):(\d+))")))
    return (clock[1].matched ? std::stod(clock[1]) * 3600 : 0) + std::stod(clock[2]) * 60 + std::stod(clock[3]);
  double seconds = 0;
  static const std::regex part(R"((\d+)\s*(h|hours?|m|min|minutes?|s|seconds?)\b)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), part); it != std::sregex_iterator(); ++it) {
    const char unit = (*it)[2].str()[0];
    seconds += std::stod((*it)[1]) * (unit == 'h' ? 3600 : unit == 'm' ? 60 : 1);
  }
  return seconds;
}

// The --duration of the fuzz command in `text` (blockhost's, or the
// image's): a number, or a shell variable's default ("${NAME:-N}"), in
// seconds.
double DurationIn(const std::string& text) {
  std::smatch duration;
  EXPECT_TRUE(std::regex_search(text, duration, std::regex(R"(\bfuzz [^\n]*--duration ([0-9]+|"\$\w+"))")))
      << "no fuzz --duration in\n"
      << text;
  if (duration.empty()) return 0;
  std::string value = duration[1];
  if (value[0] == '"') {
    std::smatch fallback;
    const std::string name = value.substr(2, value.size() - 3);
    EXPECT_TRUE(std::regex_search(text, fallback, std::regex(name + R"(=\$\{\w+:-([0-9]+)\})"))) << name;
    value = fallback.empty() ? "0" : fallback[1].str();
  }
  return std::stod(value);
}

// A margin that a job's limit keeps beyond its campaign's --duration: for
// loading the image or making the wine prefix, replaying the corpus and
// shrinking what fails.
constexpr double kMargin = 600;

// Each recipe's jobs end within the limits it sets itself: the shards' time
// limit beyond their campaign's --duration by a margin, the merge's beyond
// the shards' (a merge that waits for them waits no longer than they may
// take), and the Kubernetes manifest's merge completing before the docs'
// kubectl wait gives up.
TEST(Recipes, EachFinishesWithinTheLimitsItSets) {
  {
    SCOPED_TRACE("GitHub Actions");
    const json workflow = YamlAsJson(GithubWorkflow(), "github.json")[0];
    const double duration = DurationIn(GithubWorkflow());
    ASSERT_TRUE(workflow.contains("jobs")) << workflow.dump();
    EXPECT_GE(workflow["jobs"]["fuzz"].value("timeout-minutes", 360) * 60.0, duration + kMargin);
  }
  {
    SCOPED_TRACE("GitLab CI");
    const json pipeline = YamlAsJson(GitlabPipeline(), "gitlab.json")[0];
    ASSERT_TRUE(pipeline.contains("fuzz")) << pipeline.dump();
    EXPECT_GE(SecondsOf(pipeline["fuzz"].value("timeout", "")), DurationIn(GitlabPipeline()) + kMargin);
  }
  {
    SCOPED_TRACE("Slurm");
    const std::string script = SlurmScript(), submission = SlurmSubmission();
    std::smatch time;
    ASSERT_TRUE(std::regex_search(script, time, std::regex(R"(#SBATCH --time=(\S+))"))) << script;
    EXPECT_GE(SecondsOf(time[1]), DurationIn(script) + kMargin);
    ASSERT_TRUE(std::regex_search(submission, time, std::regex(R"(--time=(\S+))"))) << submission;
    EXPECT_GT(SecondsOf(time[1]), 0) << "the merge job has a limit of its own";
  }
  {
    SCOPED_TRACE("Kubernetes");
    const std::string manifest = ReadFile(g.manifest);
    std::map<std::string, json> jobs;
    for (const json& object : YamlAsJson(manifest, "kubernetes.json"))
      if (object.value("kind", "") == "Job") jobs[object["metadata"]["name"]] = object["spec"];
    ASSERT_EQ(jobs.size(), 2u);
    const double shards = jobs["blockhost-fuzz"].value("activeDeadlineSeconds", 0.0);
    const double merge = jobs["blockhost-fuzz-merge"].value("activeDeadlineSeconds", 0.0);
    EXPECT_GE(shards, DurationIn(manifest) + kMargin);
    // The merge waits for the reports no longer than the shards may take,
    // and completes before its own deadline and the docs' kubectl wait.
    std::smatch waits;
    ASSERT_TRUE(std::regex_search(manifest, waits, std::regex(R"(\$waited -ge ([0-9]+))"))) << manifest;
    EXPECT_LE(std::stod(waits[1]), shards);
    EXPECT_GE(merge, shards + kMargin / 2);
    const std::string docs = ReadFile(g.docs);
    std::smatch wait;
    ASSERT_TRUE(std::regex_search(
        docs, wait, std::regex(R"(kubectl wait --for=condition=complete --timeout=(\S+) job/blockhost-fuzz-merge)")));
    EXPECT_GE(SecondsOf(wait[1]), merge);
  }
}

// The state of a Slurm job by `scontrol show job -o ID`: a line a job (an
// array, a line a task), each field NAME=VALUE.
std::vector<std::map<std::string, std::string>> SlurmJobs(const std::string& id) {
  const Result shown = Execute({"scontrol", "show", "job", "-o", id});
  std::vector<std::map<std::string, std::string>> jobs;
  std::istringstream lines(shown.out);
  static const std::regex field(R"((\w[\w/:]*)=(\S*))");
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    auto& job = jobs.emplace_back();
    for (auto it = std::sregex_iterator(line.begin(), line.end(), field); it != std::sregex_iterator(); ++it)
      job[(*it)[1]] = (*it)[2];
  }
  return jobs;
}

// Waits until every job of `id` has ended (polled: Slurm tells no one);
// their states.
std::vector<std::map<std::string, std::string>> AwaitSlurmJobs(const std::string& id) {
  for (;;) {
    std::vector<std::map<std::string, std::string>> jobs = SlurmJobs(id);
    const bool running = std::any_of(jobs.begin(), jobs.end(), [](const auto& job) {
      const std::string& state = job.at("JobState");
      return state == "PENDING" || state == "RUNNING" || state == "CONFIGURING" || state == "COMPLETING";
    });
    if (!running) return jobs;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

// The docs' Slurm recipe as it stands, on a cluster of one node: its script
// written as fuzz-shard.sh into a folder that holds the unzipped release and
// no corpus yet (a first campaign), its commands run there by bash, the
// number of shards and the campaign's time given by the variables the docs
// name. Every task and the merge end with status 0 (the deliverables pass),
// the corpus folder is made, nothing of a task is left in TMPDIR (its wine
// prefix, wine's server folder), and the merged report is one run's: each
// plug-in's part of it what blockhost fuzz of that plug-in alone with --runs
// of the seeds the merge covered says, times aside; its JUnit report has a
// testsuite for each DLL and no failure.
TEST(SlurmStage, TheDocumentedRecipeRunsOnTheCluster) {
  const std::string script = SlurmScript(), submission = SlurmSubmission();
  ASSERT_FALSE(script.empty()) << "no ```sh block with #SBATCH lines under " << kSpreading;
  ASSERT_FALSE(submission.empty()) << "no ```sh block with sbatch --parsable under " << kSpreading;
  ASSERT_EQ(script.rfind("#!/bin/sh\n", 0), 0u) << script;
  const fs::path campaign = g.work / "campaign", tmp = g.work / "tmp";
  fs::remove_all(campaign);
  fs::remove_all(tmp);
  fs::create_directories(tmp);
  const std::string release = g.release.filename().string();
  fs::create_directories(campaign);
  fs::create_directory_symlink(g.release, campaign / release);
  WriteFile(campaign / "fuzz-shard.sh", script);

  const std::vector<std::string> environment = {"FUZZ_SECONDS=" + g.seconds, "FUZZ_SHARDS=" + g.shards,
                                                "TMPDIR=" + tmp.string()};
  const auto start = std::chrono::steady_clock::now();
  const Result submitted = Execute({"bash", "-ec", submission}, campaign, environment);
  ASSERT_EQ(submitted.status, 0) << submission << "\n" << submitted.out << submitted.err;
  std::smatch id;
  ASSERT_TRUE(std::regex_search(submitted.out, id, std::regex(R"(Submitted batch job ([0-9]+))"))) << submitted.out;
  const auto merge = AwaitSlurmJobs(id[1]);
  // The array: the one folder under shards/, named by its job id.
  ASSERT_TRUE(fs::is_directory(campaign / "shards"));
  std::vector<std::string> arrays;
  for (const fs::directory_entry& entry : fs::directory_iterator(campaign / "shards"))
    arrays.push_back(entry.path().filename().string());
  ASSERT_EQ(arrays.size(), 1u);
  const auto tasks = AwaitSlurmJobs(arrays[0]);
  std::cout << "the Slurm recipe: " << tasks.size() << " tasks and the merge, "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()
            << " s from sbatch to the merge's end\n";
  ASSERT_EQ(tasks.size(), std::size_t(std::stoi(g.shards)));
  ASSERT_EQ(merge.size(), 1u) << "the merge is one job";
  std::vector<std::map<std::string, std::string>> jobs = tasks;
  jobs.insert(jobs.end(), merge.begin(), merge.end());
  for (const auto& job : jobs) {
    SCOPED_TRACE("job " + job.at("JobId"));
    EXPECT_EQ(job.at("JobState"), "COMPLETED");
    EXPECT_EQ(job.at("ExitCode"), "0:0");
    if (job.at("ExitCode") != "0:0") std::cout << ReadFile(job.at("StdOut"));
  }
  EXPECT_TRUE(fs::is_directory(campaign / "corpus")) << "the first campaign made no corpus folder";
  EXPECT_TRUE(fs::is_empty(tmp)) << "a task left its wine prefix or wine's server folder in " << tmp;

  // One run of each plug-in over the seeds the merge covered.
  const json merged = json::parse(ReadFile(campaign / "fuzz.json"));
  std::size_t plugins = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(g.release))
    plugins += entry.path().extension() == ".dll" || entry.path().extension() == ".so";
  ASSERT_EQ(merged["plugins"].size(), plugins) << "a plug-in for every DLL of the release";
  for (const json& plugin : merged["plugins"]) {
    const std::string path = plugin["plugin"];
    SCOPED_TRACE(path);
    const json& campaign_figures = plugin["checks"][0]["campaign"];
    EXPECT_GT(campaign_figures["runs"].get<std::uint64_t>(), 0u) << "a plug-in that was not fuzzed";
    const fs::path single = g.work / "single" / fs::path(path).stem();
    fs::remove_all(single);
    fs::create_directories(single);
    fs::create_directory_symlink(g.release, single / release);
    const Result one =
        Execute({"blockhost", "fuzz", path, "--runs", std::to_string(campaign_figures["runs"].get<std::uint64_t>()),
                 "--corpus", "corpus", "--json", "one.json"},
                single, {"XDG_CACHE_HOME=" + (tmp / "single").string(), "TMPDIR=" + (tmp / "single").string()});
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    const json alone = json::parse(ReadFile(single / "one.json"));
    EXPECT_EQ(vexb::test::TimelessPlugin(plugin), vexb::test::TimelessPlugin(alone["plugins"][0]));
  }
  fs::remove_all(tmp);
  const std::string junit = ReadFile(campaign / "fuzz.xml");
  static const std::regex testsuite("<testsuite ");
  EXPECT_EQ(std::distance(std::sregex_iterator(junit.begin(), junit.end(), testsuite), std::sregex_iterator()),
            std::ptrdiff_t(merged["plugins"].size()));
  EXPECT_EQ(junit.find("<failure"), std::string::npos) << junit;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::map<std::string, fs::path*> paths = {{"--docs", &g.docs},
                                                  {"--manifest", &g.manifest},
                                                  {"--validators", &g.validators},
                                                  {"--work", &g.work},
                                                  {"--release", &g.release}};
  const std::map<std::string, std::string*> words = {{"--seconds", &g.seconds}, {"--shards", &g.shards}};
  // Each argument NAME=VALUE, of a path or a word.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i], name = argument.substr(0, argument.find('='));
    const bool valued = name.size() < argument.size();
    if (valued && paths.count(name) != 0)
      *paths.at(name) = argument.substr(name.size() + 1);
    else if (valued && words.count(name) != 0)
      *words.at(name) = argument.substr(name.size() + 1);
    else
      return std::cerr << "unknown argument: " << argument << "\n", 2;
  }
  return RUN_ALL_TESTS();
}
