// blockhost's command line in process: the usage that --help gives for each
// command, held to the command's parser, which is what reads the words.
#include <gtest/gtest.h>

#include <regex>
#include <string>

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
  ASSERT_EQ(line.commands.size(), 5u);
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

}  // namespace
}  // namespace vexb::blockhost
