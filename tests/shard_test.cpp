// Shards in process: how a fuzz campaign's seeds are split among shards
// (--shard K/N), that the shards' lots merge into what one run finds, how
// --duration is shared among plug-ins, and the Kubernetes manifest and the
// campaign recipes of the integrators' documentation, whose blockhost
// command lines are held to blockhost's parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "campaign/campaign.h"
#include "markdown.h"
#include "process/process.h"
#include "test_files.h"

namespace vexb::blockhost {
namespace {

// Every run of a campaign is played by one shard, once; a shard's runs go up
// in the order of their seeds; Consecutive tells how many of them follow one
// another; and Share counts them.
TEST(Shards, SplitTheSeedsOfACampaignEveryRunOnce) {
  for (std::uint64_t runs : {0u, 1u, 7u, 100u, 1000u, 5000u}) {
    for (unsigned count : {1u, 2u, 3u, 8u}) {
      SCOPED_TRACE(std::to_string(runs) + " runs, " + std::to_string(count) + " shards");
      const std::uint64_t lot = ShardLot(runs, count);
      EXPECT_GE(lot, 1u);
      EXPECT_LE(lot, 4096u);
      std::vector<int> played(runs, 0);
      std::uint64_t shares = 0;
      for (unsigned index = 0; index < count; ++index) {
        const ShardSeeds seeds{{index, count}, lot};
        const std::uint64_t share = seeds.Share(runs);
        shares += share;
        for (std::uint64_t run = 0; run < share; ++run) {
          const std::uint64_t offset = seeds.Offset(run);
          ASSERT_LT(offset, runs) << "shard " << index << ", run " << run;
          ++played[offset];
          if (run > 0) {
            EXPECT_GT(offset, seeds.Offset(run - 1));
          }
          // Within what Consecutive says, the next run has the next seed;
          // past it, the shard's next lot.
          if (run + 1 < share) {
            if (seeds.Consecutive(run) > 1) {
              EXPECT_EQ(seeds.Offset(run + 1), offset + 1);
            } else {
              EXPECT_GT(seeds.Offset(run + 1), offset + (count > 1 ? 1 : 0));
            }
          }
        }
      }
      EXPECT_EQ(shares, runs);
      EXPECT_EQ(played, std::vector<int>(runs, 1));
    }
  }
  EXPECT_EQ(ShardLot(std::nullopt, 4), 256u);
}

// What one shard of a campaign of `runs` runs finds where the runs at
// `failing` (offsets from the first seed) fail: it plays its runs in order
// and stops after its own kFailuresEnough-th failure.
Found<unsigned> PlayShard(const ShardSeeds& seeds, std::uint64_t runs, const std::set<std::uint64_t>& failing) {
  Found<unsigned> found;
  const std::uint64_t share = seeds.Share(runs);
  for (std::uint64_t run = 0; run < share; ++run) {
    found.runs = run + 1;
    if (failing.count(seeds.Offset(run)) == 0) continue;
    found.failures.emplace_back(seeds.Offset(run), seeds.shard.index);
    if (found.failures.size() == kFailuresEnough) break;
  }
  return found;
}

// The shards' lots merged find what one run finds, whichever runs fail: the
// same runs covered and the same failures, the first among them; however
// many shards, and each shard stopping at its own tenth failure.
TEST(Shards, MergedFindWhatOneRunFinds) {
  std::set<std::uint64_t> dense, sparse, clustered;
  for (std::uint64_t k = 0; k < 40; ++k) dense.insert(k);
  for (std::uint64_t k = 37; k < 1000; k += 37) sparse.insert(k);
  for (std::uint64_t k = 300; k < 330; ++k) clustered.insert(k);
  const std::set<std::uint64_t> early = {3, 900, 901, 902, 903, 904, 905, 906, 907, 908, 909, 910};
  const std::vector<std::set<std::uint64_t>> cases = {{}, {5}, dense, sparse, clustered, early};
  for (const std::set<std::uint64_t>& failures : cases) {
    const std::set<std::uint64_t>* failing = &failures;
    for (std::uint64_t runs : {10u, 300u, 1000u}) {
      // One run: every run in order, up to the tenth failure.
      const Found<unsigned> whole = PlayShard(ShardSeeds{}, runs, *failing);
      for (unsigned count : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(failing->size()) + " failing of " + std::to_string(runs) + " runs, " +
                     std::to_string(count) + " shards");
        std::vector<Lot<unsigned>> lots;
        for (unsigned index = 0; index < count; ++index) {
          const ShardSeeds seeds{{index, count}, ShardLot(runs, count)};
          const std::optional<std::vector<Lot<unsigned>>> own = ShardLots(seeds, PlayShard(seeds, runs, *failing));
          ASSERT_TRUE(own.has_value());
          lots.insert(lots.end(), own->begin(), own->end());
        }
        const Found<unsigned> merged = MergeLots(lots);
        EXPECT_EQ(merged.runs, whole.runs);
        std::vector<std::uint64_t> whole_failures, merged_failures;
        for (const auto& failure : whole.failures) whole_failures.push_back(failure.first);
        for (const auto& failure : merged.failures) merged_failures.push_back(failure.first);
        EXPECT_EQ(merged_failures, whole_failures);
      }
    }
  }
}

// Shards that covered different counts of runs (each played for a time)
// join as far as they all covered: up to the first run that none played.
TEST(Shards, MergedCoverUpToTheFirstRunNonePlayed) {
  const std::uint64_t lot = 10;
  const ShardSeeds first{{0, 2}, lot}, second{{1, 2}, lot};
  // The first played runs 0-9 and 20-24 of the campaign, the second 10-19
  // and 30-39: together, 0 to 24.
  std::vector<Lot<unsigned>> lots = *ShardLots(first, Found<unsigned>{15, {{22, 0u}}});
  const std::vector<Lot<unsigned>> more = *ShardLots(second, Found<unsigned>{20, {{35, 1u}}});
  lots.insert(lots.end(), more.begin(), more.end());
  const Found<unsigned> merged = MergeLots(lots);
  EXPECT_EQ(merged.runs, 25u);
  ASSERT_EQ(merged.failures.size(), 1u);
  EXPECT_EQ(merged.failures[0].first, 22u);
  // A failure the shard did not play is no lot's.
  EXPECT_FALSE(ShardLots(first, Found<unsigned>{15, {{12, 0u}}}).has_value());
}

// --duration shared among a command's plug-ins, played one after another:
// each campaign's part of the time left. Whatever each one takes of its part
// (all of it, none, or more, as a shrink may), no part ends past the
// deadline, what one leaves goes to the next, and one that overran takes
// from the parts after it.
TEST(Shards, PluginsShareTheDurationOfTheCommand) {
  using std::chrono::seconds;
  const Clock::time_point start{}, deadline = start + seconds(60);
  struct Case {
    std::vector<double> used;  // each plug-in's seconds as a part of its part
    std::vector<double> ends;  // when each part ends, in seconds from the start
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, {15, 30, 45, 60}}, {{0, 0, 0, 0}, {15, 20, 30, 60}}, {{0.5, 1, 1}, {20, 35, 60}},
      {{3, 1, 1}, {20, 60, 60}},        {{2, 1, 1}, {20, 50, 60}},        {{1}, {60}},
  };
  for (const Case& c : cases) {
    Clock::time_point now = start;
    for (std::size_t k = 0; k < c.used.size(); ++k) {
      SCOPED_TRACE("plug-in " + std::to_string(k + 1) + " of " + std::to_string(c.used.size()));
      const Clock::time_point end = ShareOfTime(now, deadline, c.used.size() - k);
      EXPECT_EQ(end, start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.ends[k])));
      EXPECT_LE(end, std::max(now, deadline));
      now += std::chrono::duration_cast<Clock::duration>((end - now) * c.used[k]);
    }
  }
}

// The words that the shell gives blockhost of each blockhost command line in
// `text` (blockhost's, or the image's after its name, up to the end of the
// command), each held to blockhost's parser: its subcommands. The recipes'
// variables have values that a CI, a pod or a Slurm task gives them (a
// GitHub expression, not the shell's, too).
std::set<std::string> ParsedBlockhostCommands(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\$\{\{ *matrix\.shard *\}\})"), "0");
  const std::vector<std::string> environment = {
      "JOB_COMPLETION_INDEX=0",   "CI_NODE_INDEX=1",       "CI_NODE_TOTAL=4", "SLURM_ARRAY_TASK_ID=0",
      "SLURM_ARRAY_TASK_COUNT=8", "SLURM_CPUS_PER_TASK=2", "seconds=3600",    "array=7",
      "report=shards/fuzz-0.json"};
  // --shard auto/N reads the index when it is parsed.
  EXPECT_EQ(setenv("JOB_COMPLETION_INDEX", "0", 1), 0);
  std::set<std::string> commands;
  static const std::regex command(R"((?:(?:^|[\n "'])blockhost|/blockhost:[0-9.]+) ((?:check|fuzz|merge) [^;&|\n]*))");
  for (auto found = std::sregex_iterator(text.begin(), text.end(), command); found != std::sregex_iterator(); ++found) {
    // What follows in a quoted command (sbatch --wrap "...") ends at its quote.
    const std::string line = std::regex_replace((*found)[1].str(), std::regex(R"(["'] *$)"), "");
    SCOPED_TRACE(line);
    ProgramOptions options;
    options.environment = environment;
    const ProgramRun shell = RunProgram({"sh", "-c", "printf '%s\\n' blockhost " + line}, options);
    EXPECT_EQ(shell.exit_status, 0) << shell.err;
    std::vector<std::string> words;
    std::istringstream lines(shell.out);
    for (std::string word; std::getline(lines, word);) words.push_back(word);
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    const CommandLine parser = MakeCommandLine();
    EXPECT_NO_THROW(parser.app->parse(int(argv.size()), argv.data()));
    if (words.size() > 1) commands.insert(words[1]);
  }
  unsetenv("JOB_COMPLETION_INDEX");
  return commands;
}

// The manifest of a Kubernetes Indexed Job in docs/: YAML as far as a
// reader of its lines can tell (no tabs, each line a key (plain or
// double-quoted), a key and its
// value, a list item or a comment, indented by two; a block's text lines
// under its key), a Job of indexed completions whose pods are shards of as
// many as it completes, on the image the release makes, and a merge; every
// blockhost command line in it is one that blockhost's parser takes.
TEST(Shards, KubernetesManifestRunsShardsOfTheImageAndMerges) {
  std::ifstream file(VEXB_MANIFEST);
  ASSERT_TRUE(file) << VEXB_MANIFEST;
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  static const std::regex key(R"(^( *)(- )?([A-Za-z][A-Za-z0-9_.-]*|"[^"]+"):( .*)?$)");
  static const std::regex item(R"(^( *)- .*$)");
  int block = -1;  // the indentation of a block's key while its text lines go on
  std::string text;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    SCOPED_TRACE(std::string(VEXB_MANIFEST) + ":" + std::to_string(n + 1) + ": " + line);
    EXPECT_EQ(line.find('\t'), std::string::npos) << "a tab";
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) continue;
    if (block >= 0 && int(indent) > block) {
      text += line.substr(indent) + "\n";
      continue;
    }
    block = -1;
    if (line[indent] == '#' || line == "---") continue;
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, key) || std::regex_match(line, match, item))
        << "neither a key, a list item nor a comment";
    EXPECT_EQ(indent % 2, 0u) << "indented by an odd count";
    // "key: |" or "- |": a block of text lines follows, further indented.
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, " |") == 0) block = int(indent);
    text += line + "\n";
  }
  const auto has = [&text](const std::string& what) { return text.find(what) != std::string::npos; };
  EXPECT_TRUE(has("kind: Job"));
  EXPECT_TRUE(has("completionMode: Indexed"));
  EXPECT_TRUE(has("image: vexblocks/blockhost:" VEXB_VERSION)) << "the image as the image stage names it";
  std::smatch match;
  ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(completions: ([0-9]+))")));
  const std::string shards = match[1];
  EXPECT_TRUE(has("parallelism: " + shards));
  EXPECT_TRUE(has("--shard auto/" + shards)) << "every pod a shard of " << shards;

  const std::set<std::string> commands = ParsedBlockhostCommands(text);
  EXPECT_EQ(commands.count("fuzz"), 1u) << "no blockhost fuzz";
  EXPECT_EQ(commands.count("merge"), 1u) << "no blockhost merge";
}

// The recipes of the integrators' documentation that spread a campaign over
// the jobs of a CI (GitHub Actions, GitLab CI) or the tasks of a Slurm
// array: every blockhost command in them (blockhost's own, or the image's,
// whose entry point is blockhost) is one that blockhost's parser takes, a
// fuzz and a merge in each.
TEST(Shards, DocumentedRecipesRunCommandsThatBlockhostTakes) {
  const std::string section =
      vexb::test::Section(vexb::test::ReadFile(VEXB_DOCS), "### Spreading a campaign over machines");
  std::vector<std::string> recipes = vexb::test::FencedBlocks(section, "yaml");
  std::string slurm;
  for (const std::string& block : vexb::test::FencedBlocks(section, "sh"))
    if (block.find("sbatch") != std::string::npos || block.find("#SBATCH") != std::string::npos) slurm += block;
  recipes.push_back(slurm);
  ASSERT_EQ(recipes.size(), 3u) << "a GitHub workflow, a GitLab pipeline and a Slurm array";
  for (const std::string& recipe : recipes) {
    SCOPED_TRACE(recipe);
    const std::set<std::string> commands = ParsedBlockhostCommands(recipe);
    EXPECT_EQ(commands.count("fuzz"), 1u) << "no blockhost fuzz";
    EXPECT_EQ(commands.count("merge"), 1u) << "no blockhost merge";
  }
}

}  // namespace
}  // namespace vexb::blockhost
