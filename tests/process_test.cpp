// The process layer's program runner and its two text helpers. The programs
// it runs are this test program again, as a child that does one thing (the
// `--child` words below), so that the same cases run natively, under an
// emulator and under wine.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "process/process.h"

namespace vexb::blockhost {
namespace {

std::string SelfPath() {
#if defined(_WIN32)
  char path[MAX_PATH * 2] = {};
  return std::string(path, GetModuleFileNameA(nullptr, path, sizeof path - 1));
#else
  return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

// What the child does: `--child WHAT ARGUMENTS...`.
int Child(const std::vector<std::string>& words) {
#if defined(_WIN32)
  // Bytes as they are, line ends too.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::string& what = words.at(0);
  if (what == "print") {  // OUT ERR STATUS
    std::cout << words.at(1) << std::flush;
    std::cerr << words.at(2) << std::flush;
    return std::atoi(words.at(3).c_str());
  }
  if (what == "arguments") {  // each argument on a line of its own
    for (std::size_t i = 1; i < words.size(); ++i) std::cout << words[i] << "\n";
    return 0;
  }
  if (what == "variable") {  // NAME: its value, or "unset"
    const char* value = std::getenv(words.at(1).c_str());
    std::cout << (value != nullptr ? value : "unset");
    return 0;
  }
  if (what == "folder") {
    std::cout << std::filesystem::current_path().filename().string();
    return 0;
  }
  if (what == "input") {  // how many bytes standard input holds
    std::size_t bytes = 0;
    while (std::getchar() != EOF) ++bytes;
    std::cout << bytes;
    return 0;
  }
  if (what == "much") {  // more than a pipe holds, on both streams at once
    const std::string line(1000, 'x');
    for (int i = 0; i < 1000; ++i) std::cout << line << "\n" << std::flush, std::cerr << line << "\n" << std::flush;
    return 0;
  }
  if (what == "crash") {  // dies of a fault, as the platform reports one
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), EXCEPTION_ACCESS_VIOLATION);
#else
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
#endif
    return 0;
  }
  if (what == "sleep") {  // for longer than any test waits
#if defined(_WIN32)
    Sleep(60000);
#else
    sleep(60);
#endif
    return 0;
  }
  if (what == "leave-child") {  // starts a child that keeps the output open, prints its id and ends
#if defined(_WIN32)
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    std::string line = "\"";
    line += SelfPath();
    line += "\" --child sleep";
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &info))
      return 2;
    std::cout << info.dwProcessId;
#else
    const pid_t pid = fork();
    if (pid == 0) {
      sleep(60);
      _exit(0);
    }
    std::cout << pid;
#endif
    return 0;
  }
  return 99;
}

void EndProcess(const std::string& id) {
#if defined(_WIN32)
  const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(std::stoul(id)));
  if (process != nullptr) {
    TerminateProcess(process, 1);
    CloseHandle(process);
  }
#else
  kill(pid_t(std::stol(id)), SIGKILL);
#endif
}

ProgramRun RunChild(std::vector<std::string> words, const ProgramOptions& options = {}) {
  words.insert(words.begin(), {SelfPath(), "--child"});
  return RunProgram(words, options);
}

#if defined(_WIN32)
const std::string kCrash = "died of exception 0xC0000005";
#else
const std::string kCrash = std::string("died of signal 11 (") + strsignal(SIGSEGV) + ")";
#endif

TEST(RunProgram, CollectsBothStreamsAndTheEnding) {
  struct Case {
    std::vector<std::string> words;
    std::string out;
    // Not compared for a crash: an emulator between this program and the
    // child (qemu-user) reports the crash on standard error itself.
    std::optional<std::string> err;
    std::string ending;
    int exit_status;
  };
  const Case cases[] = {
      {{"print", "out", "err", "0"}, "out", "err", "ended the process itself with status 0", 0},
      {{"print", "", "no line end", "3"}, "", "no line end", "ended the process itself with status 3", 3},
      {{"print", "two\nlines\n", "", "1"}, "two\nlines\n", "", "ended the process itself with status 1", 1},
      // Words with blanks, quotes and backslashes reach the program as they are.
      {{"arguments", "a b", "\"q\"", "back\\", "back\\\"q", "", "'s'"},
       "a b\n\"q\"\nback\\\nback\\\"q\n\n's'\n",
       "",
       "ended the process itself with status 0",
       0},
      {{"input"}, "0", "", "ended the process itself with status 0", 0},
      {{"crash"}, "", std::nullopt, kCrash, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.front());
    const ProgramRun run = RunChild(c.words);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.out, c.out);
    if (c.err) {
      EXPECT_EQ(run.err, *c.err);
    }
    EXPECT_EQ(run.ending, c.ending);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_FALSE(run.timed_out);
  }
}

// More than a pipe holds on both streams: nothing is lost, and the child
// never waits on a full pipe.
TEST(RunProgram, KeepsEveryByte) {
  const ProgramRun run = RunChild({"much"});
  EXPECT_EQ(run.exit_status, 0);
  const std::string expected = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += std::string(1000, 'x') + "\n";
    return text;
  }();
  EXPECT_EQ(run.out.size(), expected.size());
  EXPECT_TRUE(run.out == expected);
  EXPECT_EQ(run.err.size(), expected.size());
  EXPECT_TRUE(run.err == expected);
}

TEST(RunProgram, GivesVariablesAndAFolder) {
  ProgramOptions options;
  options.environment = {"VEXB_PROCESS_TEST=given"};
  EXPECT_EQ(RunChild({"variable", "VEXB_PROCESS_TEST"}, options).out, "given");
  EXPECT_NE(RunChild({"variable", "PATH"}, options).out, "unset") << "the rest of the environment is kept";
  EXPECT_EQ(RunChild({"variable", "VEXB_PROCESS_TEST"}).out, "unset");

  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vexb process test folder";
  std::filesystem::create_directories(folder);
  options.folder = folder.string();
  EXPECT_EQ(RunChild({"folder"}, options).out, folder.filename().string());
}

TEST(RunProgram, EndsAProgramAtTheTimeLimit) {
  ProgramOptions options;
  options.time_limit = std::chrono::milliseconds(300);
  const ProgramRun run = RunChild({"sleep"}, options);
  EXPECT_TRUE(run.timed_out);
#if defined(_WIN32)
  EXPECT_EQ(run.ending, "ended the process itself with status 1");  // as TerminateProcess ends it
#else
  EXPECT_EQ(run.ending, std::string("died of signal 9 (") + strsignal(SIGKILL) + ")");
#endif
}

// A program that ends while a process it started keeps its output open is
// over: the runner does not wait for that process.
TEST(RunProgram, IsOverWhenTheProgramEnds) {
  ProgramOptions options;
  options.time_limit = std::chrono::seconds(40);
  const ProgramRun run = RunChild({"leave-child"}, options);
  ASSERT_FALSE(run.out.empty()) << run.err;
  EndProcess(run.out);
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.ending;
}

TEST(RunProgram, SaysWhenAProgramCannotStart) {
  EXPECT_EQ(RunProgram({}).error, "no program to run");
  const ProgramRun missing = RunProgram({"/nonexistent/program"});
#if defined(_WIN32)
  EXPECT_NE(missing.error, "");
#else
  EXPECT_EQ(missing.exit_status, 127);
#endif
}

TEST(SplitWords, SplitsAtBlanksOutsideQuotes) {
  struct Case {
    const char* line;
    const char* quotes;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", "\"", {}},
      {"  a  b ", "\"", {"a", "b"}},
      {"wine \"C:/a b/blockhost.exe\"", "\"", {"wine", "C:/a b/blockhost.exe"}},
      {"x \"\" y", "\"", {"x", "", "y"}},
      {"it's", "\"", {"it's"}},
      {"--input '/tmp/a b.csv' --signature '{SS}'", "'\"", {"--input", "/tmp/a b.csv", "--signature", "{SS}"}},
      {"'say \"hi\"' \"it's\" pre'fix'", "'\"", {"say \"hi\"", "it's", "prefix"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitWords(c.line, c.quotes), c.words) << c.line;
}

TEST(WithVariables, ReplacesByNameOrAdds) {
  const std::vector<std::string> own = {"A=1", "B=2", "=C:=C:\\"};
  EXPECT_EQ(WithVariables(own, {"B=3", "C=4", "AB=5"}),
            (std::vector<std::string>{"A=1", "B=3", "=C:=C:\\", "C=4", "AB=5"}));
  EXPECT_EQ(WithVariables(own, {"B="}), (std::vector<std::string>{"A=1", "B=", "=C:=C:\\"}));
#if defined(_WIN32)
  EXPECT_EQ(WithVariables(own, {"b=3"}), (std::vector<std::string>{"A=1", "b=3", "=C:=C:\\"}));
#else
  EXPECT_EQ(WithVariables(own, {"b=3"}), (std::vector<std::string>{"A=1", "B=2", "=C:=C:\\", "b=3"}));
#endif
}

}  // namespace
}  // namespace vexb::blockhost

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
    return vexb::blockhost::Child(std::vector<std::string>(argv + 2, argv + argc));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
