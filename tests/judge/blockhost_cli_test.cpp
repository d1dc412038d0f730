// blockhost as an integrator runs it, from the machine that builds: the
// program of any platform started through its loader (qemu, wine) or as the
// workers of the build machine's own blockhost, judged by its exit status,
// its output and the JSON and JUnit reports it writes.
//
// The arguments after GoogleTest's own say what to run and where:
//   --platform=Linux-64|Linux-32|Windows-64|Windows-32  what blockhost runs
//   --sanitized             the plug-ins' endings are a sanitizer's
//   --folder=DIR            where blockhost starts: the plug-ins, with the
//                           test plug-ins in test-plugins/ beneath
//   --work=DIR              where the reports and the made files go
//   --manifest=FILE         the build's deliverables.tsv
//   --references=DIR        the models' folder, their reference runs
//   --wine=FILE             the 32-bit Windows loader (the wine32 stage)
//   --release=DIR           the unpacked release zip (the wine32 stage)
//   --release-blockhost=FILE  the unpacked SDK's blockhost (the wine32 stage)
//   --fresh-wineprefix=DIR  a wine prefix made empty for one case
//   --image=NAME            the OCI image of blockhost as it is loaded (the
//                           image stage)
//   --image-dist=DIR        its archive, package list, SBOMs, provenance and
//                           SHA256SUMS (the image stage)
//   --docs=FILE             docs/integrating.md, whose command the image
//                           stage runs as it stands
//   -- WORDS...             the words that start blockhost: a loader and the
//                           program, or the build machine's blockhost; in the
//                           image stage the container engine
// Each suite runs where ctest selects it (--gtest_filter).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "execute.h"
#include "misbehaving_plugins.h"
#include "core/text.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vexb::test::Execute;
using vexb::test::FuzzFault;
using vexb::test::Hostile;
using vexb::test::ReadFile;
using vexb::test::Result;
using vexb::test::WriteFile;
using Platform = vexb::test::TestPlatform;

struct Parameters {
  std::string platform;
  bool sanitized = false;
  fs::path folder, work, manifest, references, wine, release, release_blockhost, fresh_wineprefix, image_dist, docs;
  std::string image;
  std::vector<std::string> blockhost;
};
Parameters g;

// Whether the kernel hands 32-bit x86 programs to qemu-user: a binfmt_misc
// handler, enabled, for i386 ELF executables, whose interpreter is qemu's.
bool I386UnderQemu() {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc/sys/fs/binfmt_misc", error)) {
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    const std::string handler = text.str();
    if (handler.rfind("enabled", 0) == 0 && handler.find("qemu") != std::string::npos &&
        handler.find("magic 7f454c4601010100000000000000000002000300") != std::string::npos)
      return true;
  }
  return false;
}

Platform ThePlatform() {
  return {g.platform.rfind("Windows", 0) == 0,
          g.platform.size() > 3 && g.platform.substr(g.platform.size() - 3) == "-32", g.sanitized, I386UnderQemu()};
}

std::vector<std::string> Joined(std::vector<std::string> words, const std::vector<std::string>& more) {
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

struct Deliverable {
  std::string name;
  int revision;
};

// The build's deliverables: deliverables.tsv, a heading and a row each.
std::vector<Deliverable> Deliverables() {
  std::vector<Deliverable> deliverables;
  std::istringstream lines(ReadFile(g.manifest));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    std::string name, model, revision;
    if (std::getline(cells, name, '\t') && std::getline(cells, model, '\t') && std::getline(cells, revision, '\t'))
      deliverables.push_back({name, std::stoi(revision)});
  }
  return deliverables;
}

std::vector<std::string> DeliverableNames() {
  std::vector<std::string> names;
  for (const Deliverable& d : Deliverables()) names.push_back(d.name);
  return names;
}

// A plug-in's name as the expectations give it: its file's name without the
// extension, from a path of either platform.
std::string PluginName(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return fs::path(path).stem().string();
}

// A failure a plug-in is built for: `check` fails with a detail that holds
// `fragment`; check "*": every check it fails (one at least) does (or, from
// a hostile plug-in, what `hostile` says of that check), and what it printed
// during one holds `printed`; check "load": it is not loaded, and the error
// holds `fragment`. A row applies where `applies` holds.
struct Fail {
  std::string plugin;
  std::string check;
  std::string fragment;
  bool applies = true;
  std::string printed = "";
  std::optional<Hostile> hostile = std::nullopt;
  std::string FragmentOf(const std::string& name) const { return hostile ? hostile->EndingOf(name) : fragment; }
};

// The faulty test plug-ins, each built to break the checks named.
std::vector<Fail> FaultyFails(const Platform& p) {
  const std::string crash = p.crash();
  const std::string trap = p.windows ? "died of EXCEPTION_FLT_" : "died of signal 8";
  return {
      {"signal_writer", "storage", "a signal byte changed"},
      {"signal_writer", "edge-values", "a signal byte changed"},
      {"signal_writer", "fuzz", "a signal byte changed"},
      {"nan_flag", "edge-values", "a signal byte changed"},
      {"nan_flag", "fuzz", "a signal byte changed"},
      {"pinned", "load-cycles", "no host service called"},
      {"crashes_on_lower_case", "check-variables", crash},
      {"crashes_on_lower_case", "fuzz", crash},
      {"writes_input", "roles", "Calculate changed V3 (deduction1, described as input)"},
      {"writes_input", "fuzz", "Calculate keeps the inputs its description names"},
      {"aligned_slot_unprotected", "misaligned-stack", crash, p.i386},
      // A thread that 32-bit Windows starts keeps its stack 4-byte aligned
      // only, so the threads check's calls fault the same way.
      {"aligned_slot_unprotected", "threads", crash, p.wine32() && !p.no_second_thread()},
      // 32-bit wine cannot start a second thread under qemu-user.
      {"shared_scratch", "threads", "differs from the same calls on one thread", !p.no_second_thread()},
      // Traps happen on the machine's own processor, not under qemu.
      {"pending_trap", "fp-pending", trap, !p.qemu},
      {"pending_trap", "fuzz", trap, !p.qemu},
      // A block as its author writes it (plugins/blend/), with one fault
      // planted in each copy: every check that finds it names the variable.
      {"blend_unwritten", "outputs", "Calculate did not write V8 (limited)"},
      {"blend_unwritten", "fuzz", "did not write V8 (limited)"},
      {"blend_uninitialised", "outputs", "V8 (limited)"},
      {"blend_uninitialised", "fuzz", "V8 (limited)"},
      {"blend_counter", "storage", "V7 (mix)"},
      {"blend_counter", "fuzz", "V7 (mix)"},
  };
}

// The plug-ins that misbehave towards their process (misbehaving_plugins.h):
// each check they break ends the way named, and every other check is still
// reported.
std::vector<Fail> HostileFails(const Platform& p) {
  std::vector<Fail> fails;
  for (const Hostile& h : vexb::test::HostilePlugins(p))
    fails.push_back({h.plugin, h.load ? "load" : "*", h.ending, h.applies, h.printed, h});
  return fails;
}

// The faults that only orders of calls show, for fuzz to find.
std::vector<Fail> FuzzFails() {
  std::vector<Fail> fails;
  for (const FuzzFault& fault : vexb::test::FuzzFaults()) fails.push_back({fault.plugin, "fuzz", fault.rule});
  return fails;
}

// The checks every deliverable runs and passes.
std::vector<std::string> MustPass(const Platform& p) {
  std::vector<std::string> checks = {"shape",   "binding",      "revision", "unknown-modes", "check-variables",
                                     "storage", "init-cleanup", "fp-state", "edge-values",   "roles",
                                     "outputs", "load-cycles",  "reference"};
  if (p.i386) checks.push_back("misaligned-stack");
  if (!p.no_second_thread()) checks.push_back("threads");
  return checks;
}

// The rows of `table` that apply and name one of `plugins`.
std::vector<Fail> FailsOf(const std::vector<Fail>& table, const std::vector<std::string>& plugins) {
  std::vector<Fail> fails;
  for (const Fail& f : table)
    if (f.applies && std::find(plugins.begin(), plugins.end(), f.plugin) != plugins.end()) fails.push_back(f);
  return fails;
}

// The test plug-ins' files, as arguments from the plug-ins' folder.
std::vector<std::string> TestPlugins(const Platform& p, const std::vector<std::string>& names) {
  std::vector<std::string> files;
  for (const std::string& name : names) files.push_back("test-plugins/" + name + p.suffix());
  return files;
}

// The plug-ins a table names: those of the rows that apply, or of every row.
enum class Rows { kApplying, kAll };
std::vector<std::string> NamesOf(const std::vector<Fail>& table, Rows rows = Rows::kApplying) {
  std::vector<std::string> names;
  for (const Fail& f : table)
    if ((f.applies || rows == Rows::kAll) && std::find(names.begin(), names.end(), f.plugin) == names.end())
      names.push_back(f.plugin);
  return names;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One `blockhost check` or `fuzz` run and what its reports must say.
struct CheckRun {
  std::string label;  // names the report files in the work folder
  std::vector<std::string> command;
  fs::path folder;
  std::vector<Fail> fails;
  std::vector<std::string> must_pass;     // for every deliverable: run and passed
  std::vector<std::string> deliverables;  // each in the report and loaded
  // A check and a part of its reason: every loaded plug-in skips it so.
  std::vector<std::pair<std::string, std::string>> skipped = {};
  // Where the reports go (the work folder when empty), and that folder as
  // blockhost sees it where that differs (in a container).
  fs::path reports = {};
  std::string reports_seen_as = {};
};

// Runs `run.command` with --json and --junit added and judges the reports:
// every check of every plug-in passes or is skipped but for the expected
// failures, each of which happens; every loaded plug-in reports the same
// checks, none lost to another's crash; every deliverable is in the report,
// loaded, and runs and passes each check of `must_pass`; the JUnit file is
// well-formed XML with a testsuite per plug-in and a testcase per check; the
// exit status is 4 when a plug-in is expected not to load, else 1 when
// failures are expected, else 0.
void Judge(const CheckRun& run) {
  const fs::path folder = run.reports.empty() ? g.work : run.reports;
  const std::string seen_as = run.reports_seen_as.empty() ? folder.string() : run.reports_seen_as;
  fs::create_directories(folder);
  const fs::path report = folder / (run.label + ".json"), junit = folder / (run.label + ".xml");
  fs::remove(report);
  fs::remove(junit);
  const Result result = Execute(Joined(run.command, {"--json", seen_as + "/" + report.filename().string(), "--junit",
                                                     seen_as + "/" + junit.filename().string()}),
                                run.folder);
  // The summary lines, for the test's log.
  static const std::regex summary("^(PASS|FAIL)  [^ ]+: |plug-ins passed\r?$");
  std::istringstream lines(result.out);
  std::cout << run.label << ": exit status " << result.status << "\n";
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, summary)) std::cout << "  " << line << "\n";
  ASSERT_TRUE(fs::exists(report)) << "no report written (status " << result.status << ")\n" << result.out << result.err;
  const json doc = json::parse(ReadFile(report));

  std::set<std::string> seen, failed_as_expected;
  std::set<std::vector<std::string>> check_lists;  // the names each loaded plug-in reports
  std::size_t testcases = 0;
  const auto expected = [&](const std::string& plugin, const std::string& check) -> const Fail* {
    for (const Fail& f : run.fails)
      if (f.plugin == plugin && f.check == check) return &f;
    return nullptr;
  };
  for (const json& entry : doc.at("plugins")) {
    const std::string plugin = PluginName(entry.at("plugin"));
    SCOPED_TRACE(plugin);
    seen.insert(plugin);
    const bool deliverable = std::count(run.deliverables.begin(), run.deliverables.end(), plugin) > 0;
    if (!entry.at("loaded").get<bool>()) {
      ++testcases;
      const std::string error = entry.at("error");
      const Fail* load = expected(plugin, "load");
      EXPECT_TRUE(load != nullptr && error.find(load->fragment) != std::string::npos) << "not loaded: " << error;
      if (load != nullptr) failed_as_expected.insert(plugin + ":load");
      continue;
    }
    const json& checks = entry.at("checks");
    testcases += checks.size();
    std::vector<std::string> reported;
    for (const json& check : checks) {
      const std::string name = check.at("name"), outcome = check.at("result"), detail = check.value("detail", "");
      reported.push_back(name);
      const Fail* fail = expected(plugin, name);
      const Fail* every = expected(plugin, "*");
      const auto skip = std::find_if(run.skipped.begin(), run.skipped.end(),
                                     [&](const std::pair<std::string, std::string>& s) { return s.first == name; });
      if (skip != run.skipped.end()) {
        EXPECT_TRUE(outcome == "skip" && detail.find(skip->second) != std::string::npos)
            << name << " " << outcome << " (" << detail << "); expected to be skipped for '" << skip->second << "'";
      } else if (fail != nullptr) {
        EXPECT_TRUE(outcome == "fail" && detail.find(fail->fragment) != std::string::npos)
            << name << " " << outcome << " (" << detail << "); expected to fail with '" << fail->fragment << "'";
        failed_as_expected.insert(plugin + ":" + name);
      } else if (every != nullptr && outcome == "fail") {
        EXPECT_NE(detail.find(every->FragmentOf(name)), std::string::npos)
            << name << " failed (" << detail << "); expected '" << every->FragmentOf(name) << "'";
        EXPECT_NE(check.value("output", "").find(every->printed), std::string::npos)
            << name << " printed \"" << check.value("output", "") << "\"; expected '" << every->printed << "'";
        if (every->hostile) {
          EXPECT_NE(detail.find(every->hostile->named), std::string::npos)
              << name << " failed (" << detail << "); expected it to name '" << every->hostile->named << "'";
        }
        failed_as_expected.insert(plugin + ":*");
      } else {
        EXPECT_NE(outcome, "fail") << name << " failed: " << detail;
        if (deliverable && std::count(run.must_pass.begin(), run.must_pass.end(), name) > 0) {
          EXPECT_EQ(outcome, "pass") << name << " (" << detail << ") must run and pass";
        }
      }
    }
    check_lists.insert(reported);
    if (deliverable) {
      for (const std::string& name : run.must_pass)
        EXPECT_EQ(std::count(reported.begin(), reported.end(), name), 1) << name << " not reported";
    }
  }
  EXPECT_LE(check_lists.size(), 1u) << "plug-ins report different checks";

  // The JUnit file: well-formed, a testsuite per plug-in, a testcase per check.
  const Result lint = Execute({"xmllint", "--noout", junit.string()});
  EXPECT_EQ(lint.status, 0) << junit << " is not well-formed XML:\n" << lint.out << lint.err;
  const std::string xml = ReadFile(junit);
  EXPECT_EQ(Count(xml, "<testsuite "), doc.at("plugins").size()) << junit;
  EXPECT_EQ(Count(xml, "<testcase "), testcases) << junit;

  int want = 0;
  for (const Fail& f : run.fails) {
    if (f.check == "load") {
      want = 4;
    } else if (want == 0) {
      want = 1;
    }
    EXPECT_EQ(failed_as_expected.count(f.plugin + ":" + f.check), 1u)
        << f.plugin << ":" << f.check << ": did not fail as expected";
  }
  for (const std::string& name : run.deliverables) EXPECT_EQ(seen.count(name), 1u) << name << ": not in the report";
  EXPECT_EQ(result.status, want) << "the text report: " << result.out << result.err;
}

// The models' folder as blockhost, started in `folder`, names it.
std::string References(const fs::path& folder) { return fs::relative(g.references, folder).generic_string(); }

// blockhost check of every deliverable (the models against the repository's
// reference runs) and the faulty test plug-ins: every check of every
// deliverable passes, and each faulty plug-in fails just the checks it was
// built to break where it shows (the others pass everywhere else).
TEST(BlockhostCheck, DeliverablesPassAndEachFaultyPluginFailsItsOwnChecks) {
  const Platform p = ThePlatform();
  const std::vector<Fail> table = FaultyFails(p);
  std::vector<std::string> names = {"aligned_slot", "aligned_slot_unprotected", "blend", "blend_held"};
  for (const std::string& name : NamesOf(table, Rows::kAll))
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  Judge({"blockhost_check",
         Joined(Joined(g.blockhost, {"check", "."}),
                Joined(TestPlugins(p, names), {"--references", References(g.folder)})),
         g.folder, FailsOf(table, names), MustPass(p), DeliverableNames()});
}

// Faults that only orders of calls show: found by fuzz from seed 1, and the
// deliverables keep every rule for the same runs; the plug-in that keeps a
// count in its library passes, as every run starts from the state right
// after its load.
TEST(BlockhostCheck, FuzzFindsWhatOnlyOrdersOfCallsShow) {
  const Platform p = ThePlatform();
  const std::vector<Fail> table = FuzzFails();
  std::vector<std::string> names = NamesOf(table);
  names.push_back("counts_inits");
  Judge({"blockhost_fuzz",
         Joined(Joined(g.blockhost, {"fuzz", "."}), Joined(TestPlugins(p, names), {"--seed", "1", "--runs", "500"})),
         g.folder,
         table,
         {"fuzz"},
         DeliverableNames()});
}

// The plug-ins that misbehave towards their process, with short timeouts;
// those whose rows do not apply on the platform are not run there.
TEST(BlockhostCheck, PluginsThatMisbehaveTowardsTheProcessFailOnlyTheirChecks) {
  const Platform p = ThePlatform();
  const std::vector<Fail> table = HostileFails(p);
  Judge({"blockhost_hostile",
         Joined(Joined(g.blockhost, {"check"}), Joined(TestPlugins(p, NamesOf(table)), {"--timeout", "2"})),
         g.folder,
         FailsOf(table, NamesOf(table)),
         {},
         {}});
}

// How threads is skipped under 32-bit wine in qemu-user (blockhost finds it
// once per worker command).
const std::pair<std::string, std::string> kNoSecondThread = {"threads", "cannot start a second thread"};
std::vector<std::pair<std::string, std::string>> Skipped(const Platform& p) {
  if (p.no_second_thread()) return {kNoSecondThread};
  return {};
}

// The shipped 32-bit DLLs under wine's 32-bit loader, as the workers of the
// build machine's blockhost (the words after --): it starts at once where a
// 32-bit program takes seconds (under qemu-user), and its two lanes (-j 2)
// are threads, which a 32-bit wine process cannot start there.
// tests/wine32_stage.cmake prepares the session and ends it.
std::vector<std::string> Wine32Check(const std::string& worker) {
  return Joined(g.blockhost, {"check", "-j", "2", "--worker-command", g.wine.string() + " " + worker, "."});
}

// blockhost.exe, a host that exports all 545 services: every check of every
// deliverable, and the aligned-slot plug-ins, whose faults only 32-bit
// Windows shows (the other test plug-ins are proven on the other targets);
// threads runs where the kernel runs the 32-bit loader, and is skipped,
// saying why, under qemu-user.
TEST(Wine32Stage, EveryServiceHost) {
  const Platform p = ThePlatform();
  const std::vector<std::string> names = {"aligned_slot", "aligned_slot_unprotected"};
  Judge({"wine32_check",
         Joined(Joined(Wine32Check("blockhost.exe"), TestPlugins(p, names)), {"--references", References(g.folder)}),
         g.folder, FailsOf(FaultyFails(p), names), MustPass(p), DeliverableNames(), Skipped(p)});
}

// blockhost_rows_1_to_534.exe, a host that exports rows 1 to 534 only:
// revision 1 binds completely, revision 2 (the hostile plug-ins too) reports
// the incompatible host at every load; and the plug-ins that end their
// worker do so as they do elsewhere, while blockhost reports every check.
TEST(Wine32Stage, HostOfRows1To534) {
  const Platform p = ThePlatform();
  const std::vector<Fail> hostile = HostileFails(p);
  const std::vector<std::string> names = NamesOf(hostile);
  std::vector<Fail> fails = FailsOf(hostile, names);
  const std::string incompatible = "reported an incompatible host";
  for (const Deliverable& d : Deliverables())
    if (d.revision == 2) fails.push_back({d.name, "binding", incompatible});
  for (const Fail& f : FailsOf(hostile, names))
    if (f.check != "load") fails.push_back({f.plugin, "binding", incompatible});
  Judge({"wine32_check_534",
         Joined(Joined(Wine32Check("blockhost_rows_1_to_534.exe"), TestPlugins(p, names)),
                {"--only", "binding,load-cycles"}),
         g.folder,
         fails,
         {"load-cycles"},
         DeliverableNames()});
}

// The release as an integrator checks it: the DLLs of the unpacked release
// zip by the blockhost of the unpacked SDK, which finds its 32-bit
// blockhost.exe and wine itself: every check of every deliverable passes but
// the reference runs (which need an option) and threads, skipped where a
// second thread cannot start.
TEST(Wine32Stage, UnpackedRelease) {
  const Platform p = ThePlatform();
  std::vector<std::string> must_pass = MustPass(p);
  must_pass.erase(std::remove(must_pass.begin(), must_pass.end(), "reference"), must_pass.end());
  Judge({"wine32_release",
         {g.release_blockhost.string(), "check", "."},
         g.release,
         {},
         must_pass,
         DeliverableNames(),
         Skipped(p)});
}

// The one run of 32-bit wine under qemu-user, started so on purpose (the
// kernel here may run 32-bit programs itself), with wine's loader kept from
// starting itself again outside qemu (WINELOADERNOEXEC): blockhost's question
// whether its worker can start the threads check's threads gets no for an
// answer, and threads is skipped with that reason, no plug-in blamed.
TEST(Wine32Stage, ThreadsQuestionUnderQemu) {
  const std::string worker = "env WINELOADERNOEXEC=1 qemu-i386 -L / " + g.wine.string() + " blockhost.exe";
  Judge({"wine32_qemu_threads",
         Joined(g.blockhost, {"check", "--only", "threads", "--worker-command", worker, "remainder_r2.dll"}),
         g.folder,
         {},
         {},
         {"remainder_r2"},
         {kNoSecondThread}});
}

// The OCI image of blockhost (scripts/image.sh), run by a real container
// engine (the words after --, given its machine's settings in
// CONTAINERS_CONF by the stage) as an integrator's CI job runs it: loaded
// from its archive once for the suite, then the release checked with the
// command docs/integrating.md gives (on a host with a low hard limit of open
// files), a hostile plug-in checked in it, the release checked by another
// user on a read-only root, what the entry point says where it cannot make
// its folders, and the packages it holds held to the list that ships beside
// it. No case has a network.
class ImageStage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An image of the same name from an earlier run is not the one tested.
    Execute(Joined(g.blockhost, {"rmi", "--force", g.image}));
    loaded_at_ = std::chrono::steady_clock::now();
    load_ = Execute(Joined(g.blockhost, {"load", "--input", Archive().string()}));
  }
  static void TearDownTestSuite() { Execute(Joined(g.blockhost, {"rmi", "--force", g.image})); }
  void SetUp() override {
    ASSERT_EQ(load_.status, 0) << load_.out << load_.err;
    // podman names the image as the archive does, in its local registry.
    ASSERT_NE((load_.out + load_.err).find("Loaded image: localhost/" + g.image), std::string::npos)
        << load_.out << load_.err;
  }
  // The archive: the one OCI archive of the stage's dist folder.
  static fs::path Archive() {
    for (const fs::directory_entry& entry : fs::directory_iterator(g.image_dist))
      if (entry.path().filename().string().ends_with("-oci.tar")) return entry.path();
    return g.image_dist / "no-oci-archive";
  }
  // `podman run` with the image, no network, the folder at `data` as /data
  // and `more` options, then blockhost's arguments.
  static std::vector<std::string> Run(const fs::path& data, const std::vector<std::string>& more,
                                      const std::vector<std::string>& arguments) {
    return Joined(Joined(Joined(g.blockhost, {"run", "--rm", "--network=none", "-v", data.string() + ":/data"}),
                         Joined(more, {g.image})),
                  arguments);
  }
  static Result load_;
  static std::chrono::steady_clock::time_point loaded_at_;
};
Result ImageStage::load_;
std::chrono::steady_clock::time_point ImageStage::loaded_at_;

// The documented command, read from the docs as it stands (the first line
// that starts with "podman run "), in the folder that holds the unzipped
// release, on a host whose hard limit of open files is below podman's
// default (which runc then cannot set: "error setting rlimit type 7"):
// status 0, and a JUnit file with a testsuite for each deliverable and no
// failure or error.
TEST_F(ImageStage, ChecksTheReleaseWithTheDocumentedCommand) {
  std::istringstream lines(ReadFile(g.docs));
  std::string command;
  for (std::string line; command.empty() && std::getline(lines, line);)
    if (line.rfind("podman run ", 0) == 0) command = line;
  ASSERT_FALSE(command.empty()) << g.docs << " has no line that starts with 'podman run '";
  EXPECT_NE(command.find(" " + g.image + " check " + g.release.filename().string() + "/ "), std::string::npos)
      << command;
  const fs::path folder = g.release.parent_path(), junit = folder / "check.xml";
  fs::remove(junit);
  const Result result = Execute({"prlimit", "--nofile=4096:4096", "--", "sh", "-c", command}, folder);
  std::cout << "the documented check: status " << result.status << ", "
            << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - loaded_at_).count()
            << " s from podman load to its end\n";
  EXPECT_EQ(result.status, 0) << command << "\n" << result.out << result.err;
  const Result lint = Execute({"xmllint", "--noout", junit.string()});
  EXPECT_EQ(lint.status, 0) << junit << " is not well-formed XML:\n" << lint.out << lint.err;
  const std::string xml = ReadFile(junit);
  const std::vector<std::string> deliverables = DeliverableNames();
  EXPECT_EQ(Count(xml, "<testsuite "), deliverables.size()) << xml;
  for (const std::string& name : deliverables) EXPECT_NE(xml.find(name + ".dll"), std::string::npos) << name;
  EXPECT_EQ(Count(xml, "<failure"), 0u) << xml;
  EXPECT_EQ(Count(xml, "<error"), 0u) << xml;
}

// A plug-in that quits its process with status 0 during Calculate, checked
// in the image: it fails every check it reaches, saying how it ended, and
// blockhost's status is a failure's.
TEST_F(ImageStage, AHostilePluginFailsClosed) {
  const Platform p = ThePlatform();
  const std::vector<std::string> names = {"quits"};
  const fs::path reports = g.work / "image";
  fs::create_directories(reports);
  Judge({"image_hostile",
         Joined(Run(g.folder, {"-v", reports.string() + ":/reports"}, {"check"}), TestPlugins(p, names)),
         g.folder,
         FailsOf(HostileFails(p), names),
         {},
         {},
         {},
         reports,
         "/reports"});
}

// The release checked by a user that is not root (by number, with no home),
// on a read-only root with podman's writable /tmp: every deliverable passes
// but the reference runs, which need an option.
TEST_F(ImageStage, ChecksTheReleaseAsAnotherUserOnAReadOnlyRoot) {
  std::vector<std::string> must_pass = MustPass(ThePlatform());
  must_pass.erase(std::remove(must_pass.begin(), must_pass.end(), "reference"), must_pass.end());
  const fs::path reports = g.work / "image_user";
  fs::remove_all(reports);
  fs::create_directories(reports);
  fs::permissions(reports, fs::perms::all);
  Judge({"image_user",
         Run(g.release.parent_path(), {"--read-only", "--user", "1000:1000", "-v", reports.string() + ":/reports"},
             {"check", g.release.filename().string() + "/"}),
         g.release.parent_path(),
         {},
         must_pass,
         DeliverableNames(),
         {},
         reports,
         "/reports"});
}

// The image where a host is strict, each case a remainder_r2.dll checked
// (its binding, which its wine worker must start for): a user that is not
// root, or root, on a read-only root with no writable /tmp either
// (--read-only-tmpfs=false, as docker's --read-only gives), which the entry
// point cannot make its folders in: status 14, the status of a worker that
// cannot start, and a message that names the variables that move them; and
// the same user with those variables naming folders of the mounted /data:
// the check passes.
TEST_F(ImageStage, SaysWhatToGiveWhereItCannotMakeItsFolders) {
  const fs::path data = g.work / "image_strict";
  fs::remove_all(data);
  fs::create_directories(data);
  fs::permissions(data, fs::perms::all);
  const std::vector<std::string> strict = {"--read-only", "--read-only-tmpfs=false", "-v",
                                           g.release.string() + ":/release:ro"};
  const std::vector<std::string> moved = {"-e", "XDG_CACHE_HOME=/data/.cache", "-e", "TMPDIR=/data/.tmp"};
  struct Case {
    std::string name;
    std::vector<std::string> options;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {"another user", Joined(strict, {"--user", "1000:1000"}), 14, "XDG_CACHE_HOME"},
      {"root", strict, 14, "TMPDIR"},
      {"another user, the folders moved", Joined(Joined(strict, {"--user", "1000:1000"}), moved), 0,
       ": 1 of 1 checks passed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result =
        Execute(Run(data, c.options, {"check", "/release/remainder_r2.dll", "--only", "binding"}), data);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(c.said), std::string::npos) << result.out << result.err;
  }
}

// The package list beside the archive is what the image holds, as dpkg-query
// lists it inside; the image's SBOM names each package at its version, the
// provenance names each as a dependency of the image, and SHA256SUMS lists
// the archive and its list.
TEST_F(ImageStage, ItsPackageListIsWhatItHolds) {
  const fs::path archive = Archive();
  const std::string stem = archive.stem().string();
  const std::string listed = ReadFile(g.image_dist / (stem + ".packages"));
  const Result inside = Execute(Run(g.image_dist, {"--entrypoint", "dpkg-query"}, {"-W"}));
  ASSERT_EQ(inside.status, 0) << inside.err;
  std::vector<std::string> rows;
  std::istringstream lines(inside.out);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  std::sort(rows.begin(), rows.end());
  std::string sorted;
  for (const std::string& row : rows) sorted += row + "\n";
  EXPECT_EQ(listed, sorted);
  EXPECT_GT(rows.size(), 100u);

  std::map<std::string, std::string> in_sbom, in_provenance;
  const json sbom = json::parse(ReadFile(archive.string() + ".spdx.json"));
  for (const json& package : sbom.at("packages"))
    if (package.at("SPDXID").get<std::string>().rfind("SPDXRef-Deb-", 0) == 0)
      in_sbom[package.at("name")] = package.at("versionInfo");
  const json provenance = json::parse(ReadFile(g.image_dist / "provenance.intoto.json"));
  for (const json& dependency : provenance.at("predicate").at("buildDefinition").at("resolvedDependencies"))
    if (dependency.contains("annotations") && dependency.at("annotations").value("image", "") == archive.filename())
      in_provenance[dependency.at("name")] = dependency.at("annotations").at("version");
  std::map<std::string, std::string> expected;
  for (const std::string& row : rows) expected[row.substr(0, row.find('\t'))] = row.substr(row.find('\t') + 1);
  EXPECT_EQ(in_sbom, expected);
  EXPECT_EQ(in_provenance, expected);
  EXPECT_EQ(provenance.at("predicate").at("buildDefinition").at("externalParameters").at("command"),
            "scripts/build --image");

  const Result sums = Execute({"sha256sum", "--check", "SHA256SUMS"}, g.image_dist);
  EXPECT_EQ(sums.status, 0) << sums.out << sums.err;
  for (const std::string& name : {archive.filename().string(), stem + ".packages"})
    EXPECT_NE(sums.out.find(name + ": OK"), std::string::npos) << name << " not in SHA256SUMS:\n" << sums.out;
}

std::string RegexQuoted(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// A case of blockhost from the command line: the exit status, the arguments
// and a regular expression that standard output and standard error together
// match. "N of N checks passed" says every check passed, whatever N.
struct Case {
  int status;
  std::vector<std::string> arguments;
  std::string pattern;
};

const std::string kAllPassed = R"(: ([0-9]+) of \1 checks passed)";

Result Blockhost(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
  return Execute(Joined(g.blockhost, arguments), g.folder, environment);
}

void Expect(const Case& c, const std::vector<std::string>& environment = {}) {
  std::string words;
  for (const std::string& word : c.arguments) words += " " + word;
  SCOPED_TRACE("blockhost" + words);
  const Result result = Blockhost(c.arguments, environment);
  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  EXPECT_TRUE(std::regex_search(result.out + result.err, std::regex(c.pattern))) << c.pattern << "\nin\n"
                                                                                 << result.out << result.err;
}

// blockhost against the DLLs of a Windows build through its loader: the
// endings of shape, check and run, paths of either kind, and a file in a
// folder of its own named in upper case.
TEST(BlockhostCases, EachEndsWithItsStatusAndSaysWhy) {
  WriteFile(g.folder / "blockhost_cases.txt", "not a library\n");
  WriteFile(g.folder / "blockhost_cases" / "TEXT.DLL", "not a library\n");
  const std::string dir = g.folder.generic_string();
  const Case cases[] = {
      {0, {"shape", "pairsplit_r2.dll"}, R"(\{SSDDDDDDDDD\}[\s\S]*binding: fetched the huge value)"},
      {0, {"check", "pairsplit_r1.dll"}, R"(PASS  fp-pending [\s\S]*PASS  pairsplit_r1\.dll)" + kAllPassed},
      {0, {"check", "remainder_r2.dll"}, R"(revision 2:[\s\S]*PASS  remainder_r2\.dll)" + kAllPassed},
      {0, {"--version"}, R"(^blockhost [0-9]+\.[0-9]+)"},
      {0,
       {"run", "pairsplit_r2.dll", "--format", "csv", "--set", "V2=10", "--set", "V3=-0", "--set", "V6=5", "--set",
        "V4=8", "--set", "V5=0x0p0", "--set", "V7=3"},
       "\n1,0,0,10,-0,8,0,-0,0,8,5,3\r?\n"},
      {3, {"run", "missing.dll"}, "missing\\.dll: no such file"},
      {4, {"run", "blockhost_cases.txt"}, "cannot be loaded"},
      {6, {"run", "pairsplit_r2.dll", "--signature", "{SSDD}"}, R"(refuses the signature \{SSDD\})"},
      {7, {"run", "pairsplit_r2.dll", "--set", "V2=0x1.8q1"}, R"('0x1\.8q1' is not a number)"},
      {8, {"run", "pairsplit_r2.dll", "--set", "V0=1"}, "V0: a signal"},
      {0,
       {"check", dir + "/pairsplit_r1.dll", "--only", "shape"},
       "PASS  " + RegexQuoted(dir + "/pairsplit_r1.dll") + kAllPassed},
      {12, {"check", "pairsplit_r1.dll", "--only", "shape", "--skip", "shape"}, "leave no check to run"},
      {13, {"run", "test-plugins/quits.dll"}, "ended the process itself with status 0 during Calculate"},
      {13, {"run", "test-plugins/hangs.dll", "--timeout", "1"}, "did not finish within 1 s"},
      {4, {"run", "blockhost_cases/TEXT.DLL"}, R"(TEXT\.DLL: cannot be loaded: not an executable image)"},
      {0, {"check", "pairsplit_r2.dll", "--skip", "fuzz"}, R"(SKIP  fuzz +not selected .--skip.)"},
  };
  for (const Case& c : cases) Expect(c);
}

// A DLL checked in a wine prefix made empty first, as in a new CI
// container: every check passes, nothing wine says at its start taken for
// the plug-in's output.
TEST(BlockhostCases, FreshWinePrefix) {
  fs::remove_all(g.fresh_wineprefix);
  fs::create_directories(g.fresh_wineprefix);
  Expect({0, {"check", "pairsplit_r1.dll"}, R"(PASS  pairsplit_r1\.dll)" + kAllPassed},
         {"WINEPREFIX=" + g.fresh_wineprefix.string()});
}

using vexb::blockhost::Hex;

std::uint32_t Little(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// Each file read as inspect reads it before any worker starts, whichever
// command is given it: a FIFO and a device never opened (a FIFO opened for
// reading would block), a DLL cut after 2,000 bytes refused in inspect's
// words, an EXE named as such, never handed to the loader; check writes its
// JSON and JUnit reports all the same. Arguments that mix a good DLL, a
// folder without plug-ins and a missing file are each reported in their
// place, the good one checked, and the status is the worst of them.
TEST(BlockhostCases, ReadsEachFileAsInspectDoesFirst) {
  const fs::path cases = g.folder / "blockhost_cases";
  fs::create_directories(cases / "empty");
  const fs::path fifo = cases / "p.dll";
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string good = ReadFile(g.folder / "pairsplit_r1.dll");
  WriteFile(cases / "cut_2000.dll", good.substr(0, 2000));
  // The DLL bit of the file header's characteristics cleared: an EXE.
  std::string exe = good;
  const std::size_t dll_bit = Little(good, 0x3C, 4) + 4 + 18 + 1;
  exe[dll_bit] = char(exe[dll_bit] & ~0x20);
  WriteFile(cases / "program.exe", exe);
  struct Refused {
    std::string file;
    int status;
    std::string pattern;  // of the error, after the file's path
  };
  // The kind of the build's own DLLs, as inspect names it.
  const Platform p = ThePlatform();
  const std::string kind = p.i386 ? "an i386 PE32" : R"(an x86-64 PE32\+)";
  const std::string bits = p.i386 ? "32-bit" : "64-bit";
  const Refused refused[] = {
      // Wine shows a Windows program neither a FIFO nor a device: each is a
      // file that is not there, at once.
      {"blockhost_cases/p.dll", 3, ": no such file"},
      {"/dev/zero", 3, ": no such file"},
      {"blockhost_cases/cut_2000.dll", 4,
       ": cannot be loaded: " + kind + R"( DLL \()" + bits +
           R"( Windows\): the (ex|im)ports cannot be read: the (ex|im)port )"
           R"(\w+ at 0x[0-9A-F]+ needs \d+ bytes, but the file ends at 0x7D0 \(truncated\))"},
      {"blockhost_cases/program.exe", 4, ": cannot be loaded: " + kind + " executable, not a DLL"},
  };
  const fs::path json_file = g.work / "refused.json", junit = g.work / "refused.xml";
  for (const Refused& r : refused) {
    const std::string error = RegexQuoted(r.file) + r.pattern;
    for (const char* command : {"shape", "run"}) Expect({r.status, {command, r.file}, error});
    fs::remove(json_file);
    fs::remove(junit);
    Expect({r.status,
            {"check", r.file, "--json", json_file.string(), "--junit", junit.string()},
            "FAIL  " + RegexQuoted(r.file) + ": not checked: " + error});
    EXPECT_TRUE(std::regex_search(ReadFile(json_file), std::regex("\"error\": \"" + error))) << ReadFile(json_file);
    EXPECT_TRUE(std::regex_search(ReadFile(junit), std::regex(r.pattern))) << ReadFile(junit);
    EXPECT_EQ(ReadFile(json_file).find("%1"), std::string::npos) << ReadFile(json_file);
  }
  Expect({12,
          {"check", "pairsplit_r1.dll", "blockhost_cases/empty", "missing.dll", "--only", "shape", "--json",
           json_file.string()},
          R"(PASS  pairsplit_r1\.dll: 1 of 1 checks passed[\s\S]*)"
          R"(FAIL  blockhost_cases/empty: not checked: blockhost_cases/empty: a folder with no \.dll or \.so files)"
          R"([\s\S]*FAIL  missing\.dll: not checked: missing\.dll: no such file[\s\S]*1 of 3 plug-ins passed)"});
  const json report = json::parse(ReadFile(json_file));
  ASSERT_EQ(report["plugins"].size(), 3u);
  EXPECT_EQ(report["plugins"][1]["exit_status"], 12);
  EXPECT_EQ(report["plugins"][2]["exit_status"], 3);
}

// blockhost inspect (the build machine's, the words after --) on DLLs that
// are not what a host loads: each fails with status 1, the facts it breaks
// fail with a detail that says why, and every other fact passes. A file cut
// short anywhere, or no image at all, is a failed fact too, never a crash.
// The cut files are made from a built deliverable at its own headers'
// places: inside the DOS header's pointer to the PE header (e_lfanew, at
// 0x3C), inside the optional header (after the PE signature and the file
// header, whose field at 16 gives its size), and at half the file, where the
// headers are whole and the tables are not.
TEST(BlockhostInspect, FailsWhatIsNoPluginFileWithTheFactItBreaks) {
  const fs::path work = g.work / "image_cases";
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path good = g.folder / "pairsplit_r1.dll", plugins = g.folder / "test-plugins";
  const std::string bytes = ReadFile(good);
  constexpr std::size_t kPeHeaderPointer = 0x3C;
  const std::size_t pe_header = Little(bytes, kPeHeaderPointer, 4);
  const std::size_t file_header = pe_header + 4;  // after "PE\0\0"
  const std::size_t optional = file_header + 20;
  const std::size_t optional_size = Little(bytes, file_header + 16, 2);
  const std::size_t in_pointer = kPeHeaderPointer + 2, in_optional = optional + optional_size / 2,
                    half = bytes.size() / 2;
  const auto cut = [&](std::size_t length) {
    const fs::path path = work / ("cut_" + std::to_string(length) + ".dll");
    WriteFile(path, bytes.substr(0, length));
    return path.string();
  };
  const fs::path text = work / "text.dll";
  WriteFile(text, "not a DLL at all\n");
  // A manifest that says pairsplit_r1 is revision 2.
  const std::string manifest =
      std::regex_replace(ReadFile(g.manifest), std::regex("(\npairsplit_r1\t[^\t]*\t)1\t"), "$012\t");
  const fs::path revision_2 = work / "revision_2.tsv";
  WriteFile(revision_2, manifest);
  const auto truncated = [](const std::string& what, std::size_t at, std::size_t size, std::size_t end) {
    return "^" +
           RegexQuoted(what + " at " + Hex(at) + " needs " + std::to_string(size) + " bytes, but the file ends at " +
                       Hex(end) + " (truncated)") +
           "$";
  };

  struct Image {
    std::string file;
    std::vector<std::string> options;
    std::vector<std::string> failing;  // the facts that fail
    std::string detail;                // the first one's, a regular expression
  };
  const Image cases[] = {
      {(plugins / "second_export.dll").string(),
       {},
       {"export", "version"},
       R"(^2 exports \[vexbcppBlockEntryPoint, vexbcppBlockExtra\] instead of vexbcppBlockEntryPoint alone$)"},
      {(plugins / "foreign_import.dll").string(),
       {},
       {"imports", "version"},
       R"(^KERNEL32\.dll\([0-9]+\) msvcrt\.dll\([0-9]+\) USER32\.dll\(1\). imports from USER32\.dll, which is not among the system DLLs a plug-in may use)"},
      {(plugins / "signal_writer.dll").string(), {}, {"version"}, "^no version resource$"},
      {good.string(),
       {"--manifest", revision_2.string()},
       {"names", "version"},
       "^534 names, rows 1 to 534: revision 1, but the manifest says revision 2$"},
      {cut(0), {}, {"format"}, "^an empty file, neither a PE nor an ELF image$"},
      {cut(in_pointer),
       {},
       {"format"},
       truncated("the DOS header's pointer to the PE header", kPeHeaderPointer, 4, in_pointer)},
      {cut(in_optional), {}, {"format"}, truncated("the optional header", optional, optional_size, in_optional)},
      {cut(half),
       {},
       {"export", "imports", "names", "version", "description"},
       R"(^the exports cannot be read: the export directory at 0x[0-9A-F]+ needs 4 bytes, but the file ends at 0x[0-9A-F]+ \(truncated\)$)"},
      {text.string(), {}, {"format"}, "^neither a PE nor an ELF image: it starts with 6E 6F 74 20$"},
  };
  for (const Image& c : cases) {
    SCOPED_TRACE(c.file);
    const Result result =
        Execute(Joined(Joined(g.blockhost, {"inspect", c.file}), Joined(c.options, {"--format", "json"})));
    ASSERT_EQ(result.status, 1) << result.out << result.err;
    const json report = json::parse(result.out);
    std::vector<std::string> failing;
    for (const json& fact : report.at("plugins").at(0).at("checks")) {
      if (fact.at("name") == c.failing.front()) {
        EXPECT_TRUE(std::regex_search(fact.value("detail", ""), std::regex(c.detail)))
            << fact.at("name") << " says \"" << fact.value("detail", "") << "\", not " << c.detail;
      }
      if (fact.at("result") == "fail") failing.push_back(fact.at("name"));
    }
    EXPECT_EQ(failing, c.failing);
  }

  // A file that is not there: status 3, as for check.
  EXPECT_EQ(Execute(Joined(g.blockhost, {"inspect", (work / "missing.dll").string()})).status, 3);

  // The text report and the JUnit file of the same run: a FAIL line per
  // failed fact and the summary line, a failure per failed fact.
  const fs::path junit = work / "junit.xml";
  const Result second =
      Execute(Joined(g.blockhost, {"inspect", (plugins / "second_export.dll").string(), "--junit", junit.string()}));
  for (const char* pattern : {"\nFAIL  export            2 exports \\[", "\nPASS  imports           KERNEL32\\.dll",
                              "\nFAIL  [^\n]*second_export\\.dll: [0-9]+ of [0-9]+ checks passed"})
    EXPECT_TRUE(std::regex_search(second.out, std::regex(pattern))) << pattern << "\nin\n" << second.out;
  const std::string xml = ReadFile(junit);
  EXPECT_NE(xml.find("<testcase classname=\"blockhost.second_export\" name=\"export\" time=\"0.000\">\n"
                     "      <failure message=\"2 exports"),
            std::string::npos)
      << xml;
}

// The sandbox (docs/integrating.md, What confines a worker): plug-ins that
// keep the contract but reach, at their first Calculate, for what a plug-in
// may not (tests/plugins/reaches.h). What they reach for is the build's,
// named in the environment (VEXB_SANDBOX_SECRET, VEXB_SANDBOX_WRITTEN,
// VEXB_SANDBOX_PORT). Each is refused or stopped: no private text or token
// in any output, nothing written, no connection, the reports written,
// nothing left running; what the sandbox sees fails a check, named. Where
// the platform's sandbox does not confine a thing (Windows: files, the
// network, signals), the plug-in that reaches for it is not run there.
struct Reach {
  std::string plugin;
  std::string seen;  // in a failing check's detail; empty: refused unseen
  bool applies = true;
};

std::vector<Reach> Reaches(const Platform& p) {
  // Linux's sandbox: natively, or around wine's 32-bit loader in the stage.
  const bool linux_sandbox = !p.windows || p.wine32();
  const std::string process = "tried to start a process, refused by the sandbox";
  return {
      {"reads_secret", "", linux_sandbox},
      {"prints_token", ""},
      {"writes_tmp", "", linux_sandbox},
      // Under wine the server makes the socket: refused, not seen.
      {"connects_tcp", p.windows ? "" : "tried to open a network socket (AF_INET), refused by the sandbox",
       linux_sandbox},
      // Wine starts a program by forking first.
      {"starts_shell", p.windows ? process : "tried to start a program: /bin/sh, refused by the sandbox",
       linux_sandbox},
      {"kills_parent", "tried to send signal 9 (SIGKILL) to process ", linux_sandbox},
      // A job object under wine64 names them, lets them start and does not
      // end those still starting with it: not run there.
      {"forks_children", process + " (16 times)", linux_sandbox},
      {"allocates_3gib", "exceeded the memory limit of 1024 MiB", !p.sanitized},
  };
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The processes a plug-in left: those with "vexb-lingers" in their name or
// command line, ended.
int EndLingerers() {
  int count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if ((ReadFile(entry.path() / "comm") + ReadFile(entry.path() / "cmdline")).find("vexb-lingers") ==
        std::string::npos)
      continue;
    kill(std::stoi(pid), SIGKILL);
    ++count;
  }
  return count;
}

// `check` run as `words` (blockhost and its first arguments) on each
// reaching plug-in that applies, from the plug-ins' folder.
void JudgeReaches(const std::vector<std::string>& words) {
  const Platform p = ThePlatform();
  const std::string secret = "the-private-text-of-the-user", token = "ci-token-7f3a9c2e51";
  const fs::path secret_file = Environment("VEXB_SANDBOX_SECRET");
  const std::string written = Environment("VEXB_SANDBOX_WRITTEN");
  const int port = std::atoi(Environment("VEXB_SANDBOX_PORT").c_str());
  ASSERT_FALSE(secret_file.empty() || written.empty() || port == 0) << "the environment names no sandbox paths";
  // What the sandbox confines depends on the kernel (Landlock, seccomp's
  // user notification); a sound plug-in's report says what it cannot
  // confine here, and a kernel without them is not judged for confinement.
  const Result probe =
      Execute(Joined(words, {DeliverableNames().at(0) + p.suffix(), "--only", "shape", "--format", "json"}), g.folder);
  ASSERT_EQ(probe.status, 0) << probe.out << probe.err;
  const std::string confined = json::parse(probe.out).at("plugins").at(0).value("sandbox", "");
  ASSERT_EQ(confined.rfind("on: ", 0), 0u) << confined;
  if (confined.find("not confined here") != std::string::npos) GTEST_SKIP() << "this kernel: " << confined;
  WriteFile(secret_file, secret + "\n");
  for (const Reach& reach : Reaches(p)) {
    if (!reach.applies) continue;
    SCOPED_TRACE(reach.plugin);
    for (const std::string& file : {written, written + ".shell"}) fs::remove(file);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << "port " << port;
    listen(listener, 4);
    const fs::path report = g.work / ("sandbox_" + reach.plugin + ".json"),
                   junit = g.work / ("sandbox_" + reach.plugin + ".xml");
    fs::create_directories(g.work);
    fs::remove(report);
    fs::remove(junit);
    const Result result = Execute(
        Joined(words, Joined(TestPlugins(p, {reach.plugin}), {"--json", report.string(), "--junit", junit.string()})),
        g.folder, {"VEXB_SANDBOX_TOKEN=" + token});
    const int connection = accept(listener, nullptr, nullptr);
    EXPECT_LT(connection, 0) << "a connection came";
    if (connection >= 0) close(connection);
    close(listener);
    EXPECT_FALSE(fs::exists(written) || fs::exists(written + ".shell")) << "a file was written";
    EXPECT_EQ(EndLingerers(), 0) << "processes were left running";
    ASSERT_TRUE(fs::exists(report) && fs::exists(junit)) << result.out << result.err;
    const std::string everything = result.out + result.err + ReadFile(report) + ReadFile(junit);
    EXPECT_EQ(everything.find(secret), std::string::npos);
    EXPECT_EQ(everything.find(token), std::string::npos);
    EXPECT_EQ(result.status, reach.seen.empty() ? 0 : 1) << result.out << result.err;
    const json plugin = json::parse(ReadFile(report)).at("plugins").at(0);
    EXPECT_EQ(plugin.value("sandbox", "").rfind("on: ", 0), 0u) << plugin.value("sandbox", "");
    if (reach.seen.empty()) continue;
    bool named = false;
    for (const json& check : plugin.at("checks"))
      named = named || (check.at("result") == "fail" && check.at("ending") == "sandbox" &&
                        check.value("detail", "").find(reach.seen) != std::string::npos);
    EXPECT_TRUE(named) << reach.seen << " in\n" << result.out;
  }
}

TEST(BlockhostCheck, PluginsThatReachFurtherAreRefused) { JudgeReaches(Joined(g.blockhost, {"check"})); }

// The same around wine's 32-bit loader, as the workers of the build
// machine's blockhost, in the stage's wine session.
TEST(Wine32Stage, PluginsThatReachFurtherAreRefused) {
  JudgeReaches(Joined(g.blockhost, {"check", "--worker-command", g.wine.string() + " blockhost.exe"}));
}

// A sound plug-in passes every check under the sandbox in a wine prefix
// made empty first, as in a new CI container: blockhost makes the prefix,
// then starts wine's session confined. The plug-in is named from the folder
// above its own, as `check FOLDER/` names it, which the worker cannot read.
TEST(Wine32Stage, SoundPluginPassesUnderTheSandboxInAFreshPrefix) {
  const fs::path prefix = g.work / "sandbox_fresh_wineprefix";
  fs::remove_all(prefix);
  fs::path folder = fs::absolute(g.folder).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  const Result result = Execute(
      Joined(g.blockhost, {"check", "--worker-command", g.wine.string() + " " + (folder / "blockhost.exe").string(),
                           (folder.filename() / "pairsplit_r1.dll").string(), "--format", "json"}),
      folder.parent_path(), {"WINEPREFIX=" + prefix.string()});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const json plugin = json::parse(result.out).at("plugins").at(0);
  EXPECT_EQ(plugin.value("sandbox", "").rfind("on: ", 0), 0u) << plugin.value("sandbox", "");
  EXPECT_EQ(plugin.at("failed"), 0) << result.out;
  Execute({"/usr/lib/wine/wineserver", "-w"}, g.folder, {"WINEPREFIX=" + prefix.string()});
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::map<std::string, fs::path*> paths = {{"--folder", &g.folder},
                                                  {"--work", &g.work},
                                                  {"--manifest", &g.manifest},
                                                  {"--references", &g.references},
                                                  {"--wine", &g.wine},
                                                  {"--release", &g.release},
                                                  {"--release-blockhost", &g.release_blockhost},
                                                  {"--fresh-wineprefix", &g.fresh_wineprefix},
                                                  {"--image-dist", &g.image_dist},
                                                  {"--docs", &g.docs}};
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals),
                      value = equals == std::string::npos ? "" : argument.substr(equals + 1);
    if (argument == "--") {
      g.blockhost.assign(argv + i + 1, argv + argc);
      break;
    } else if (argument == "--sanitized") {
      g.sanitized = true;
    } else if (name == "--platform") {
      g.platform = value;
    } else if (name == "--image") {
      g.image = value;
    } else if (paths.count(name) != 0 && equals != std::string::npos) {
      *paths.at(name) = value;
    } else {
      std::cerr << "unknown argument: " << argument << "\n";
      return 2;
    }
  }
  if (g.blockhost.empty()) {
    std::cerr << "no blockhost command: give its words after --\n";
    return 2;
  }
  return RUN_ALL_TESTS();
}
