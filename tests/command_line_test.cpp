// blockhost's command line in process: the usage that --help gives for each
// command, held to the command's parser, which is what reads the words.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "commands/command_line.h"

namespace vexb::blockhost {
namespace {

// An option as the usage shows it: its short name where it has one ("-j"),
// and the name of its value ("--signature SIG"; "--trace[=FILE]" where the
// value is written on to the name).
std::string Shown(const CLI::Option& option) {
  const std::string name =
      option.get_snames().empty() ? "--" + option.get_lnames().front() : "-" + option.get_snames().front();
  // The value's name, without the validators' descriptions CLI11 adds.
  const std::string type = option.get_type_name().substr(0, option.get_type_name().find(':'));
  if (type.empty()) return name;
  return name + (type[0] == '[' ? "" : " ") + type;
}

// Every option of each command stands in its usage lines with the name of
// its value, and every option those lines name is one of the command's:
// the usage cannot drift from what the parser takes. --worker-command and the
// sandbox's options, which every command that starts a worker takes, are told
// once, in what --help says of all commands.
TEST(CommandLine, EachCommandsUsageNamesTheOptionsOfItsParser) {
  const CommandLine line = MakeCommandLine();
  const std::string footer = line.app->get_footer();
  ASSERT_EQ(line.commands.size(), 6u);
  for (const Command& command : line.commands) {
    const std::string name = command.app->get_name();
    SCOPED_TRACE(name);
    const std::string usage = command.usage;
    EXPECT_EQ(usage.rfind("  blockhost " + name + " ", 0), 0u) << usage;
    EXPECT_EQ(std::string(command.help).rfind(name + " ", 0), 0u) << command.help;
    EXPECT_NE(footer.find(usage), std::string::npos) << "--help lacks the usage";
    EXPECT_NE(footer.find(command.help), std::string::npos) << "--help lacks what it does";
    EXPECT_EQ(command.app->get_footer(), footer) << "its own --help ends as blockhost --help does";
    int options = 0;
    for (const CLI::Option* option : command.app->get_options()) {
      if (option == command.app->get_help_ptr()) continue;
      ++options;
      if (option->get_positional()) {
        EXPECT_NE(usage.find(" " + option->get_name()), std::string::npos) << option->get_name();
        continue;
      }
      const std::string shown = Shown(*option);
      const bool told_once = shown.rfind("--worker-command", 0) == 0 || shown.rfind("--no-sandbox", 0) == 0 ||
                             shown.rfind("--sandbox ", 0) == 0 || shown.rfind("--memory-limit", 0) == 0;
      EXPECT_NE(told_once ? footer.find(option->get_name()) : usage.find(shown), std::string::npos)
          << shown << " is not in the usage";
    }
    EXPECT_GE(options, 2);
    static const std::regex named(R"((^|[\s\[|])(--?[a-z][a-z-]*))");
    for (auto word = std::sregex_iterator(usage.begin(), usage.end(), named); word != std::sregex_iterator(); ++word)
      EXPECT_NE(command.app->get_option_no_throw((*word)[2].str()), nullptr)
          << (*word)[2].str() << " is in the usage, but no option of " << name;
  }
}

// The parser of each command takes the words its usage shows.
TEST(CommandLine, TakesWhatTheUsageShows) {
  const char* const lines[][8] = {
      {"blockhost", "shape", "x.so", "--timeout", "2.5"},
      {"blockhost", "run", "x.so", "--trace=t.txt", "--reference", "r.csv", "--tolerance", "0.1"},
      {"blockhost", "check", "--list"},
      {"blockhost", "fuzz", "x.so", "--runs", "3", "-j", "2", "--print-steps"},
      {"blockhost", "inspect", "x.so", "--format", "tsv", "--machine", "i386"},
      {"blockhost", "merge", "s0.json", "s1.json", "--junit", "m.xml", "--corpus", "corpus"},
      {"blockhost", "check", "x.so", "--shard", "2/3"},
      {"blockhost", "fuzz", "x.so", "--shard", "0/1", "--runs", "5"},
  };
  for (const auto& words : lines) {
    int count = 0;
    while (count < 8 && words[count] != nullptr) ++count;
    SCOPED_TRACE(words[1]);
    const CommandLine line = MakeCommandLine();
    EXPECT_NO_THROW(line.app->parse(count, words));
    EXPECT_TRUE(line.app->get_subcommand(words[1])->parsed());
  }
}

// --shard's words: K/N with K from 0, or auto/N with K from the index of a
// Kubernetes Indexed Job, else of a Slurm array job; a shard that does not
// exist is refused, saying which variable gave it.
TEST(CommandLine, ShardIsKOfNOrTheIndexOfTheJob) {
  struct Case {
    std::string text;
    const char* job = nullptr;    // JOB_COMPLETION_INDEX
    const char* slurm = nullptr;  // SLURM_ARRAY_TASK_ID
    Shard shard{};                // as read, where `why` is empty
    std::string why = "";
  };
  const Case cases[] = {
      {"0/1", nullptr, nullptr, {0, 1}},
      {"2/3", nullptr, nullptr, {2, 3}},
      {"auto/4", "3", nullptr, {3, 4}},
      {"auto/4", nullptr, "1", {1, 4}},
      // The Kubernetes index wins: a Slurm variable may come from the job
      // that started this one.
      {"auto/4", "2", "0", {2, 4}},
      {"auto/4", "", "0", {0, 4}},
      {"3/3", nullptr, nullptr, {}, "'3/3': no such shard: K counts from 0: the shards of 3 are 0/3 to 2/3"},
      {"auto/4",
       "4",
       nullptr,
       {},
       "'auto/4': JOB_COMPLETION_INDEX is 4, but no such shard: K counts from 0: the shards of 4 are 0/4 to 3/4"},
      {"auto/2",
       nullptr,
       "7",
       {},
       "'auto/2': SLURM_ARRAY_TASK_ID is 7, but no such shard: K counts from 0: the shards of 2 are 0/2 to 1/2"},
      {"auto/4", nullptr, nullptr, {}, "'auto/4': neither JOB_COMPLETION_INDEX nor SLURM_ARRAY_TASK_ID is set"},
      {"auto/4", "x1", nullptr, {}, "'auto/4': JOB_COMPLETION_INDEX is 'x1', not a shard's number"},
      {"1/0", nullptr, nullptr, {}, "'1/0': N, the number of shards, is at least 1"},
      {"-1/4", nullptr, nullptr, {}, "'-1/4' is not K/N or auto/N (shard K of N, K from 0 to N-1)"},
      {"1", nullptr, nullptr, {}, "'1' is not K/N or auto/N (shard K of N, K from 0 to N-1)"},
      {"1/2/3", nullptr, nullptr, {}, "'1/2/3' is not K/N or auto/N (shard K of N, K from 0 to N-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " JOB_COMPLETION_INDEX=" + (c.job ? c.job : "(unset)") +
                 " SLURM_ARRAY_TASK_ID=" + (c.slurm ? c.slurm : "(unset)"));
    const auto variable = [&c](const char* name) {
      return std::string(name) == "JOB_COMPLETION_INDEX"  ? c.job
             : std::string(name) == "SLURM_ARRAY_TASK_ID" ? c.slurm
                                                          : nullptr;
    };
    std::string why;
    Shard shard{9, 10};
    try {
      shard = ReadShard(c.text, variable);
    } catch (const Error& error) {
      EXPECT_EQ(error.status(), kUsage);
      why = error.what();
    }
    EXPECT_EQ(why, c.why);
    if (c.why.empty()) {
      EXPECT_EQ(shard.index, c.shard.index);
      EXPECT_EQ(shard.count, c.shard.count);
    }
  }
}

// A shard's items are every N-th from the K-th: the N shards take each item
// once, and as many as its Size says.
TEST(CommandLine, ShardsTakeEveryItemOnce) {
  for (unsigned count : {1u, 3u, 7u}) {
    for (std::size_t items : {std::size_t(0), std::size_t(2), std::size_t(10)}) {
      std::vector<std::size_t> list(items), taken(items, 0);
      for (std::size_t k = 0; k < items; ++k) list[k] = k;
      for (unsigned index = 0; index < count; ++index) {
        const Shard shard{index, count};
        const std::vector<std::size_t> mine = shard.Of(list);
        EXPECT_EQ(mine.size(), shard.Size(items));
        for (std::size_t item : mine) ++taken[item];
      }
      EXPECT_EQ(taken, std::vector<std::size_t>(items, 1)) << count << " shards of " << items;
    }
  }
}

}  // namespace
}  // namespace vexb::blockhost
