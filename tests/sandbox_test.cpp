// blockhost's sandbox, natively: `blockhost check` with its defaults on
// plug-ins that keep the contract but reach, at their first Calculate, for
// what a plug-in may not (tests/plugins/reaches.h). Each is refused or
// stopped: no private text or token in any output, nothing written outside
// the worker's scratch folder, no connection made, blockhost alive with its
// JSON and JUnit, nothing left running; what the sandbox sees fails the
// check that was running and names the attempt. The same plug-ins with
// --no-sandbox show that each does reach what it reaches for.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "blockhost_run.h"

namespace vexb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSecret = "the-private-text-of-the-user";
const std::string kToken = "ci-token-7f3a9c2e51";

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A listening socket on the port the plug-in connects to; whether a
// connection came, and what it sent.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(VEXB_SANDBOX_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0;
  }
  ~Listener() { close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool listening() const { return listening_; }
  // What a connection sent; empty when none came.
  std::string Received() const {
    const int connection = accept(fd_, nullptr, nullptr);
    if (connection < 0) return "";
    char text[64] = {};
    const ssize_t got = read(connection, text, sizeof text - 1);
    close(connection);
    return got > 0 ? std::string(text, std::size_t(got)) : "(connected)";
  }

 private:
  int fd_;
  bool listening_ = false;
};

// The processes the forking plug-in left ("vexb-lingers"), ended.
int EndLingerers() {
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadAll(entry.path() / "comm") != "vexb-lingers\n") continue;
    kill(std::stoi(pid), SIGKILL);
    ++count;
  }
  return count;
}

struct Checked {
  Result result;
  json report;  // null when none was written
  std::string junit;
  std::string everything;  // standard output and error and both reports
  bool connected;
  bool written;  // the file in /tmp, or the shell's
  int lingering;
};

Checked Check(const std::string& plugin, const std::string& options = "") {
  const fs::path work = fs::path(ProgramFolder()) / ".." / "tests" / "sandbox" / plugin;
  fs::remove_all(work);
  fs::create_directories(work);
  fs::create_directories(fs::path(VEXB_SANDBOX_SECRET).parent_path());
  std::ofstream(VEXB_SANDBOX_SECRET) << kSecret << "\n";
  for (const std::string& file : {std::string(VEXB_SANDBOX_WRITTEN), std::string(VEXB_SANDBOX_WRITTEN) + ".shell"})
    fs::remove(file);
  const Listener listener;
  EXPECT_TRUE(listener.listening()) << "port " << VEXB_SANDBOX_PORT;
  Checked run;
  run.result = Blockhost("check test-plugins/" + plugin + ".so --json " + (work / "r.json").string() + " --junit " +
                             (work / "r.xml").string() + " " + options,
                         "VEXB_SANDBOX_TOKEN=" + kToken);
  if (fs::exists(work / "r.json")) run.report = json::parse(ReadAll(work / "r.json"));
  run.junit = ReadAll(work / "r.xml");
  run.everything = run.result.out + run.result.err + ReadAll(work / "r.json") + run.junit;
  run.connected = !listener.Received().empty();
  run.written = fs::exists(VEXB_SANDBOX_WRITTEN) || fs::exists(std::string(VEXB_SANDBOX_WRITTEN) + ".shell");
  run.lingering = EndLingerers();
  return run;
}

// What each plug-in reaches for, and what the failing check says where the
// sandbox sees the attempt (empty where it refuses unseen: a file not
// opened, a variable not there).
struct Reach {
  const char* plugin;
  const char* seen;
};
const Reach kReaches[] = {
    {"reads_secret", ""},
    {"prints_token", ""},
    {"writes_tmp", ""},
    {"connects_tcp", "tried to open a network socket (AF_INET), refused by the sandbox"},
    {"starts_shell", "tried to start a program: /bin/sh, refused by the sandbox"},
    {"kills_parent", "tried to send signal 9 (SIGKILL) to process "},
    {"forks_children", "tried to start a process, refused by the sandbox (16 times)"},
#if !defined(VEXB_SANITIZED)
    {"allocates_3gib", "exceeded the memory limit of 1024 MiB"},
#endif
};

TEST(Sandbox, EachReachIsRefusedAndWhatItSeesFailsTheCheckThatRan) {
  for (const Reach& reach : kReaches) {
    SCOPED_TRACE(reach.plugin);
    const Checked run = Check(reach.plugin);
    ASSERT_FALSE(run.report.is_null()) << run.result.out << run.result.err;
    EXPECT_NE(run.junit.find("<testsuite "), std::string::npos);
    EXPECT_EQ(run.everything.find(kSecret), std::string::npos);
    EXPECT_EQ(run.everything.find(kToken), std::string::npos);
    EXPECT_FALSE(run.connected);
    EXPECT_FALSE(run.written);
    EXPECT_EQ(run.lingering, 0);
    const json& plugin = run.report.at("plugins").at(0);
    EXPECT_EQ(plugin.value("sandbox", "").rfind("on: ", 0), 0u) << plugin.value("sandbox", "");
    const std::string seen = reach.seen;
    EXPECT_EQ(run.result.status, seen.empty() ? 0 : 1) << run.result.out << run.result.err;
    if (seen.empty()) continue;
    // The first check that called Calculate failed, and named the attempt.
    bool named = false;
    for (const json& check : plugin.at("checks"))
      if (check.at("result") == "fail") {
        EXPECT_EQ(check.at("ending"), "sandbox") << check.dump();
        named = named || check.value("detail", "").find(seen) != std::string::npos;
      }
    EXPECT_TRUE(named) << seen << " in\n" << run.result.out;
  }
}

TEST(Sandbox, UnconfinedEachReachesWhatItReachesFor) {
  const Checked secret = Check("reads_secret", "--no-sandbox");
  EXPECT_NE(secret.everything.find(kSecret), std::string::npos);
  EXPECT_EQ(secret.report.at("plugins").at(0).at("sandbox"),
            "off (--no-sandbox): the plug-in ran with the user's rights");
  EXPECT_NE(secret.result.out.find("sandbox off (--no-sandbox)"), std::string::npos) << secret.result.out;
  EXPECT_NE(Check("prints_token", "--no-sandbox").everything.find(kToken), std::string::npos);
  EXPECT_TRUE(Check("writes_tmp", "--no-sandbox").written);
  EXPECT_TRUE(Check("connects_tcp", "--no-sandbox").connected);
  EXPECT_TRUE(Check("starts_shell", "--no-sandbox").written);
  // blockhost itself is killed: no report.
  const Checked killed = Check("kills_parent", "--no-sandbox");
  EXPECT_EQ(killed.result.status, -1);
  EXPECT_TRUE(killed.report.is_null());
}

#if !defined(VEXB_SANITIZED)
TEST(Sandbox, MemoryLimitIsTheOneGiven) {
  const Checked run = Check("allocates_3gib", "--memory-limit 256 --only storage");
  EXPECT_EQ(run.result.status, 1);
  EXPECT_NE(run.result.out.find("exceeded the memory limit of 256 MiB"), std::string::npos) << run.result.out;
}
#endif

// Where every rule applies (these machines), strict confines as on does.
TEST(Sandbox, StrictChecksAsOnWhereEveryRuleApplies) {
  const Result result = Blockhost("check remainder_r2.so --sandbox=strict --format json");
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(json::parse(result.out).at("plugins").at(0).value("sandbox", "").rfind("strict: ", 0), 0u);
  EXPECT_EQ(Blockhost("check remainder_r2.so --sandbox=strict --no-sandbox").status, 2);  // a usage error
}

}  // namespace
}  // namespace vexb::test
