// The release on a machine that has nothing but Debian 12 and the release's
// files, as a new integrator and a new block author meet it, following the
// docs word for word: the commands are read from README.md and docs/*.md and
// run as they stand, so that the docs cannot drift from what works.
//
// The cases run in their order: the integrator's machine that the first
// makes is the one the next three go on with.
//
// Each machine is a root that scripts/debian-root made (mmdebstrap: the apt
// variant, sudo and a user "user" who may use it) and runs a command in as
// that user, with nothing of this machine but the release's files, read-only
// in /release (and its package cache, as apt's); a state folder of the work
// folder keeps what the commands of one machine change, from a fresh root
// on.
//
// The arguments after GoogleTest's own:
//   --debian-root=FILE  scripts/debian-root
//   --root=ROOT         the root it made (a folder, or the name of a root it
//                       keeps)
//   --work=DIR          the machines' states
//   --release=DIR       the release's files (a build's dist/)
//   --source=DIR        the checkout, whose README.md and docs/ are read
#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "markdown.h"
#include "process/process.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using vexb::test::ReadFile;
using vexb::test::Section;
using vexb::test::ShellBlocks;

struct Parameters {
  fs::path debian_root, root, work, release, source;
};
Parameters g;

// The first ```sh block under `heading` of the document `file` (relative to
// the checkout); empty where there is none.
std::vector<std::string> DocumentedCommands(const std::string& file, const std::string& heading) {
  const std::vector<std::vector<std::string>> blocks = ShellBlocks(Section(ReadFile(g.source / file), heading));
  return blocks.empty() ? std::vector<std::string>{} : blocks.front();
}

// The one line that installs the release on Debian and Ubuntu, as
// docs/integrating.md's Install gives it.
std::string InstallLine() {
  const std::vector<std::string> commands = DocumentedCommands("docs/integrating.md", "## Install");
  return commands.empty() ? "" : commands.front();
}

struct Step {
  int status;
  std::string output;  // standard output and error, as a user sees them
  double seconds;
};

// Runs `line` with bash in the machine `machine` (a state of the work
// folder), as its user, in `folder` of the user's home; says what it ran,
// how long it took and the last lines of what it printed, as a user sees it.
Step InMachine(const std::string& machine, const std::string& line, const std::string& folder = ".") {
  const std::vector<std::string> command = {
      g.debian_root.string(), "run", g.root.string(), (g.work / machine).string(), "--ro",
      g.release.string() + ":/release", "--user", "user", "--", "bash", "-c",
      // Standard error into standard output, in the order a terminal shows
      // them; the line on a line of its own, so that a comment ends there.
      "cd ~ && mkdir -p '" + folder + "' && cd '" + folder + "' && {\n" + line + "\n} 2>&1"};
  vexb::blockhost::ProgramOptions options;
  options.time_limit = std::chrono::minutes(30);
  const auto start = std::chrono::steady_clock::now();
  const vexb::blockhost::ProgramRun run = vexb::blockhost::RunProgram(command, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const Step step{run.exit_status, run.out + run.err + run.error, seconds};
  // The last lines, which a user has in front of them.
  std::vector<std::string> lines;
  std::istringstream text(step.output);
  for (std::string printed; std::getline(text, printed);) lines.push_back(printed);
  std::string tail;
  for (std::size_t k = lines.size() > 6 ? lines.size() - 6 : 0; k < lines.size(); ++k) tail += lines[k] + "\n";
  std::cout << "[" << machine << "] $ " << line << "\n"
            << tail << "[" << machine << "] status " << step.status << ", " << static_cast<int>(seconds) << " s\n"
            << std::flush;
  return step;
}

// A machine as a user makes it from scratch: a fresh root, the release's
// files downloaded into ~/downloads.
void FreshMachine(const std::string& machine) {
  fs::remove_all(g.work / machine);
  ASSERT_EQ(InMachine(machine, "cp /release/* .", "downloads").status, 0);
}

// Runs each of `commands` in `folder` of the machine; each must end with
// status 0.
void RunAll(const std::string& machine, const std::vector<std::string>& commands, const std::string& folder) {
  for (const std::string& command : commands) {
    const Step step = InMachine(machine, command, folder);
    ASSERT_EQ(step.status, 0) << command << "\n" << step.output;
  }
}

const std::string kIntegrator = "integrator";

// An integrator on a fresh machine: the Install line of docs/integrating.md,
// then Check a release, every command of it: the checksums verify, and the
// check of the unzipped release passes at the first try (status 0), with its
// JUnit report written.
TEST(FreshRoot, DocumentedInstallThenCheckPassAtTheFirstTry) {
  const std::string install = InstallLine();
  ASSERT_NE(install, "") << "docs/integrating.md's Install has no ```sh block";
  for (const char* part :
       {"dpkg --add-architecture i386", "apt-get update", "./vexblocks-sdk_", "wine32:i386", "unzip"})
    EXPECT_NE(install.find(part), std::string::npos) << "the install line has no " << part << ": " << install;
  const std::vector<std::string> check = DocumentedCommands("docs/integrating.md", "## Check a release");
  ASSERT_FALSE(check.empty()) << "docs/integrating.md's Check a release has no ```sh block";
  bool sums = false;
  for (const std::string& command : check) sums = sums || command.find("sha256sum -c") != std::string::npos;
  EXPECT_TRUE(sums) << "Check a release verifies no checksums";

  FreshMachine(kIntegrator);
  RunAll(kIntegrator, {install}, "downloads");
  RunAll(kIntegrator, check, "downloads");
  EXPECT_EQ(InMachine(kIntegrator, "test -s check.xml", "downloads").status, 0) << "no JUnit report";
}

// The same install line wherever the docs give one: the README, the block
// authors' guide, and blockhost's manual page as the package installs it.
TEST(FreshRoot, TheInstallLineIsTheSameInEveryDocument) {
  const std::string install = InstallLine();
  ASSERT_NE(install, "");
  for (const char* file : {"README.md", "docs/writing-blocks.md"})
    EXPECT_NE(ReadFile(g.source / file).find(install), std::string::npos) << file << " does not give " << install;
  Step manual = InMachine(kIntegrator, "zcat /usr/share/man/man1/blockhost.1.gz");
  ASSERT_EQ(manual.status, 0) << manual.output;
  // The page's minus signs are written \- for roff.
  manual.output = std::regex_replace(manual.output, std::regex(R"(\\-)"), "-");
  EXPECT_NE(manual.output.find(install), std::string::npos) << "the manual page does not give " << install;
}

// A block author on the integrator's machine: the tools of
// docs/writing-blocks.md's Install, then its walkthrough, every command as it
// stands, with the example the package ships: built natively and as 32-bit
// Windows DLLs with the installed SDK, each build's ctest passing, the
// Windows one's checks under wine's 32-bit loader.
TEST(FreshRoot, TheShippedExampleBuildsNativelyAndForWindows) {
  const std::vector<std::string> install = DocumentedCommands("docs/writing-blocks.md", "## Install the SDK");
  ASSERT_FALSE(install.empty());
  RunAll(kIntegrator, install, "downloads");
  // The walkthrough's own steps, before its subsections (FetchContent).
  std::string walk = Section(ReadFile(g.source / "docs/writing-blocks.md"), "## Writing a new block");
  walk = walk.substr(0, walk.find("\n### "));
  const std::vector<std::vector<std::string>> blocks = ShellBlocks(walk);
  ASSERT_GE(blocks.size(), 2u) << "the walkthrough has no native and Windows build";
  EXPECT_EQ(walk.find("scripts/"), std::string::npos) << "the walkthrough uses the repository's scripts";
  int ctest_runs = 0;
  std::string ctests;
  for (const std::vector<std::string>& block : blocks) {
    for (const std::string& command : block) {
      if (command.find("examples/clamp") != std::string::npos) {
        EXPECT_NE(command.find("/usr/share/doc/vexblocks-sdk/examples/clamp"), std::string::npos)
            << "the walkthrough builds an example the SDK does not ship: " << command;
      }
      const Step step = InMachine(kIntegrator, command);
      ASSERT_EQ(step.status, 0) << command << "\n" << step.output;
      if (command.rfind("ctest", 0) == 0) {
        ++ctest_runs;
        ctests += step.output;
      }
    }
  }
  // Both builds' tests ran and passed, the Windows checks among them.
  EXPECT_EQ(ctest_runs, 2) << "the walkthrough should run the native and the Windows build's ctest";
  EXPECT_NE(ctests.find("check_clamp_r1"), std::string::npos) << ctests;
  const std::regex passed("100% tests passed, 0 tests failed out of [1-9]");
  EXPECT_EQ(std::distance(std::sregex_iterator(ctests.begin(), ctests.end(), passed), std::sregex_iterator()),
            ctest_runs)
      << ctests;
}

// The README's commands for both kinds of user, each block as it stands, on
// the same machine, in a folder of their own with the release's files.
TEST(FreshRoot, TheReadmeCommandsWork) {
  const std::string readme = ReadFile(g.source / "README.md");
  for (const char* heading : {"## Writing a block", "## Integrating the plug-ins"}) {
    const std::vector<std::vector<std::string>> blocks = ShellBlocks(Section(readme, heading));
    ASSERT_EQ(blocks.size(), 1u) << "README.md's " << heading << " should hold one ```sh block";
    RunAll(kIntegrator, {"cp /release/* ."}, "readme");
    RunAll(kIntegrator, blocks.front(), "readme");
  }
}

// A machine with the SDK's package alone (and unzip), wine32 not installed:
// the documented check stops at once with status 14, names the command that
// installs what is missing, and writes its report; that command, run as it
// is named, makes the next check pass, with nothing deleted by hand.
TEST(FreshRoot, PackageAloneNamesTheCommandThatMakesTheCheckPass) {
  const std::string install = InstallLine();
  std::smatch deb;
  ASSERT_TRUE(std::regex_search(install, deb, std::regex(R"(\./vexblocks-sdk_\S+\.deb)"))) << install;
  const std::vector<std::string> check = DocumentedCommands("docs/integrating.md", "## Check a release");
  ASSERT_FALSE(check.empty());
  const std::string machine = "package-alone";
  FreshMachine(machine);
  RunAll(machine, {"sudo apt-get update && sudo apt-get install -y " + deb.str() + " unzip"}, "downloads");
  // Every command but the check itself, which is the last.
  RunAll(machine, std::vector<std::string>(check.begin(), check.end() - 1), "downloads");

  const Step first = InMachine(machine, check.back(), "downloads");
  EXPECT_EQ(first.status, 14) << first.output;
  EXPECT_EQ(InMachine(machine, "test -s check.xml", "downloads").status, 0) << "no JUnit report";
  // The command, from "sudo" to the end of its line (no sentence's full stop).
  std::smatch named;
  ASSERT_TRUE(std::regex_search(first.output, named, std::regex(R"(sudo [^\n]*wine32:i386[^\n]*)")))
      << "the check names no command that installs wine32:i386:\n"
      << first.output;
  const std::string fix = std::regex_replace(named.str(), std::regex(R"~([.,;:)"'\s]+$)~"), "");
  RunAll(machine, {fix}, ".");

  const Step second = InMachine(machine, check.back(), "downloads");
  EXPECT_EQ(second.status, 0) << second.output;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::map<std::string, fs::path*> paths = {{"--debian-root", &g.debian_root},
                                                  {"--root", &g.root},
                                                  {"--work", &g.work},
                                                  {"--release", &g.release},
                                                  {"--source", &g.source}};
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos || paths.count(argument.substr(0, equals)) == 0) {
      std::cerr << "unknown argument: " << argument << "\n";
      return 2;
    }
    *paths.at(argument.substr(0, equals)) = argument.substr(equals + 1);
  }
  for (const auto& [name, path] : paths) {
    if (path->empty()) {
      std::cerr << "missing argument: " << name << "=...\n";
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
