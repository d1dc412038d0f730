// blockhost's own parts, in process: the worker protocol's messages, the
// supervisor against workers that misbehave, and the words of a repeat
// command. The misbehaving workers are this test program again, started by
// the supervisor as its worker command with `--fake HOW` in front of the
// `--worker` it adds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "checks/checks.h"
#include "core/platform.h"
#include "core/protocol.h"
#include "core/text.h"
#include "image/facts.h"
#include "process/process.h"
#include "worker/supervisor.h"

namespace vexb::blockhost {
namespace {

// The fake worker: says it is ready, then answers every request as HOW
// says; "mute" ends at once instead.
int FakeWorker(const std::string& how, const char* starts) {
  const auto send = [](const Message& message) { std::cout << message.dump() << "\n" << std::flush; };
  // "mute" with a file after it: notes each start there, as a loader that
  // cannot start a worker says something and ends.
  if (how == "mute" && starts != nullptr) {
    std::ofstream(starts, std::ios::app) << "start\n";
    std::cerr << "loader: cannot start\n";
    return 0;
  }
  if (how == "mute") return 0;
  send({{"ready", "fake"}, {"platform", Platform()}});
  for (std::string line; std::getline(std::cin, line);) {
    const Message request = Message::parse(line);
    if (how == "answers") {
      if (RequestOp(request) == Op::kLoad)
        send(LoadReply{true, 0, "", Binding{true, 1, 0, "fetched the huge value"}, false});
      else
        send(SignatureReply{"{SSDD}"});
    } else if (how == "refuses") {
      send(ErrorReply{"no plug-in loaded", 6});
    } else if (how == "misspells") {  // "eror" for "error"
      send({{"loaded", true}, {"status", 0}, {"eror", ""}, {"binding", nullptr}, {"refused", false}});
    } else if (how == "omits") {  // no "refused"
      send({{"loaded", true}, {"status", 0}, {"error", ""}, {"binding", nullptr}});
    } else if (how == "garbles") {
      std::cout << "hello\n" << std::flush;
    } else if (how == "crashes") {  // says where, as a worker's crash handler does, then dies
      send({{"during", "the load"}});
      signal(SIGSEGV, SIG_DFL);
      raise(SIGSEGV);
    } else if (how == "mangles") {  // a note whose field is of another kind
      send({{"during", 5}});
    } else if (how == "exits") {
      send({{"exited", true}, {"during", "the load"}});
      _exit(3);
    } else if (how == "hangs") {
      sleep(60);
    }
  }
  return 0;
}

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(Protocol, AMessageHoldsEveryFieldOfItsKindAndNoOther) {
  const Message whole = {{"op", "revision"}, {"signature", "{SSDD}"}};
  EXPECT_EQ(DecodeRequest<RevisionRequest>(whole).signature, "{SSDD}");
  EXPECT_EQ(Encode(RevisionRequest{"{SSDD}"}), whole);

  struct Case {
    Message request;
    const char* error;  // a part of what the error says
  };
  // A check request whose one variable is `variable`.
  const auto check = [](const Message& variable) {
    return Message{{"op", "check"}, {"name", "shape"},       {"signature", "{SS}"},    {"given", false},
                   {"revision", 2}, {"references", nullptr}, {"variables", {variable}}};
  };
  const Case cases[] = {
      {{{"op", "revision"}}, "key 'signature' not found"},
      {{{"op", "revision"}, {"signature", "{SSDD}"}, {"signatur", "{SS}"}}, "unknown field 'signatur'"},
      {{{"op", "revision"}, {"signature", 3}}, "type must be string"},
      {check({{"name", "a"}, {"role", "signal"}, {"rol", "signal"}}), "variables[0]: unknown field 'rol'"},
      {check({{"name", "a"}, {"role", "signl"}}), "no role 'signl'"},
  };
  for (const Case& c : cases) {
    try {
      if (c.request["op"] == "check")
        DecodeRequest<CheckRequest>(c.request);
      else
        DecodeRequest<RevisionRequest>(c.request);
      ADD_FAILURE() << c.request << " was read";
    } catch (const ProtocolError& error) {
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
  }
}

TEST(Protocol, OptionalFieldsTravelAsNullAndOpsByName) {
  EXPECT_EQ(Encode(SignatureRequest{}), (Message{{"given", nullptr}, {"op", "signature"}}));
  EXPECT_EQ(DecodeRequest<SignatureRequest>(Encode(SignatureRequest{"{SS}"})).given, "{SS}");
  for (Op op : {Op::kLoad, Op::kThread, Op::kSignature, Op::kRevision, Op::kCheck, Op::kFuzz, Op::kTrace, Op::kRun})
    EXPECT_EQ(RequestOp({{"op", OpName(op)}}), op);
  EXPECT_THROW(RequestOp({{"op", "lod"}}), ProtocolError);
  EXPECT_THROW(RequestOp({{"plugin", "x"}}), ProtocolError);
}

// Results and roles travel as their texts and come back as they went; a text
// of none is an error that names it.
TEST(Protocol, EnumsTravelAsTheirTexts) {
  for (const Result result : {Result::kPass, Result::kFail, Result::kSkip}) {
    const Message sent = CheckReply{result, "why"};
    EXPECT_EQ(sent["result"], ResultWord(result));
    EXPECT_EQ(Decode<CheckReply>(sent, "answer").result, result);
  }
  int roles = 0;
  for (unsigned number = 0; std::string(RoleName(static_cast<Role>(number))) != "?"; ++number, ++roles) {
    const Role role = static_cast<Role>(number);
    const Message sent = DescribedVariable{"x", role};
    EXPECT_EQ(sent["role"], RoleName(role));
    EXPECT_EQ(sent.get<DescribedVariable>().role, role);
  }
  EXPECT_GE(roles, 5);
  // A fuzz rule by its id, which no other rule has; found by its sentence
  // too, as old corpus files name it.
  std::vector<std::string> ids;
  for (const FuzzRuleText& rule : kFuzzRules) {
    const Message sent = FuzzReply{1, rule.value, "why", 3};
    EXPECT_EQ(sent["rule"], rule.id);
    EXPECT_EQ(Decode<FuzzReply>(sent, "answer").rule, rule.value);
    EXPECT_EQ(RuleNamed(rule.sentence), rule.value);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), rule.id), 0) << rule.id;
    ids.push_back(rule.id);
  }
  EXPECT_EQ(Message(FuzzReply{})["rule"], nullptr);
  EXPECT_THROW(
      Decode<FuzzReply>({{"runs", 1}, {"rule", "only doubles written"}, {"detail", ""}, {"step", 0}}, "answer"),
      ProtocolError);
  try {
    Decode<CheckReply>({{"result", "maybe"}, {"detail", ""}}, "answer");
    ADD_FAILURE() << "a result 'maybe' was read";
  } catch (const ProtocolError& error) {
    EXPECT_NE(std::string(error.what()).find("no result 'maybe'"), std::string::npos) << error.what();
  }
}

// A supervisor whose worker is the fake of `how`.
Supervisor FakeSupervisor(const std::string& how, double timeout = 20) {
  WorkerOptions options;
  options.timeout = timeout;
  options.command = {SelfPath(), "--fake", how};
  return Supervisor(options);
}

TEST(Supervisor, NamesEveryWayAWorkerCanFail) {
  struct Case {
    const char* how;
    RequestEnd end;
    const char* detail;  // a part of it
  };
  const Case cases[] = {
      {"misspells", RequestEnd::kGarbled, "unknown field 'eror'"},
      {"omits", RequestEnd::kGarbled, "key 'refused' not found"},
      {"garbles", RequestEnd::kGarbled, "the worker sent nothing readable: 'hello'"},
      {"mangles", RequestEnd::kGarbled, "the worker sent nothing readable: '{\"during\":5}'"},
      {"crashes", RequestEnd::kDied, "died of signal 11 (Segmentation fault) during the load"},
      {"exits", RequestEnd::kExited, "ended the process itself with status 3 during the load"},
      {"hangs", RequestEnd::kTimeout, "did not finish within 2 s"},
      {"mute", RequestEnd::kNoWorker, "the worker process did not start"},
  };
  for (const Case& c : cases) {
    Supervisor supervisor = FakeSupervisor(c.how, 2);
    const Answer answer = supervisor.Load(VEXB_PLUGIN);
    EXPECT_EQ(RequestEndName(answer.end), std::string(RequestEndName(c.end))) << c.how;
    EXPECT_NE(answer.detail.find(c.detail), std::string::npos) << c.how << ": " << answer.detail;
  }
}

// A worker command that cannot start a worker is tried once, in a worker
// that holds no plug-in, whatever the number of lanes and plug-ins: each
// load after it ends at once with the same reason, which keeps what the
// loader printed.
TEST(Supervisor, AWorkerThatCannotStartIsTriedOncePerWorkerCommand) {
  const std::filesystem::path starts =
      std::filesystem::temp_directory_path() / ("supervisor_starts_" + std::to_string(getpid()));
  std::filesystem::remove(starts);
  WorkerOptions options;
  options.command = {SelfPath(), "--fake", "mute", starts.string()};
  options.sandbox.mode = SandboxOptions::Mode::kOff;  // the fake worker writes a file
  Supervisor first(options), second(options);
  std::vector<Answer> answers = {first.Load(VEXB_PLUGIN), second.Load(VEXB_PLUGIN), first.Load("other.so")};
  for (const Answer& answer : answers) {
    EXPECT_EQ(answer.end, RequestEnd::kNoWorker);
    EXPECT_NE(answer.detail.find(": the worker process did not start (ended the process itself with status 0), "
                                 "printing \"loader: cannot start\""),
              std::string::npos)
        << answer.detail;
  }
  EXPECT_EQ(answers[2].detail, "other.so" + answers[0].detail.substr(std::strlen(VEXB_PLUGIN)));
  std::ifstream file(starts);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "start\n");
  std::filesystem::remove(starts);
}

TEST(Supervisor, ReadsRepliesAndRefusals) {
  Supervisor answers = FakeSupervisor("answers");
  const Answer load = answers.Load(VEXB_PLUGIN);
  ASSERT_TRUE(load.answered()) << load.detail;
  EXPECT_FALSE(load.refusal);
  EXPECT_TRUE(load.Get<LoadReply>().loaded);
  EXPECT_EQ(load.Get<LoadReply>().binding->detail, "fetched the huge value");
  EXPECT_EQ(answers.Ask(SignatureRequest{}).Get<SignatureReply>().signature, "{SSDD}");

  Supervisor refuses = FakeSupervisor("refuses");
  const Answer refused = refuses.Load(VEXB_PLUGIN);
  ASSERT_TRUE(refused.answered()) << refused.detail;
  ASSERT_TRUE(refused.refusal);
  EXPECT_EQ(refused.refusal->error, "no plug-in loaded");
  EXPECT_EQ(refused.refusal->status, 6);
}

TEST(Supervisor, AWorkerThatDiedIsReplacedAndThePlugInLoadedAgain) {
  // The first worker dies at the load; the next request starts a fresh
  // one, which loads the plug-in first and dies the same way, so the
  // request says it could not be loaded again.
  Supervisor supervisor = FakeSupervisor("crashes");
  EXPECT_EQ(supervisor.Load(VEXB_PLUGIN).end, RequestEnd::kDied);
  const Answer again = supervisor.Ask(SignatureRequest{});
  EXPECT_EQ(again.end, RequestEnd::kDied);
  EXPECT_NE(again.detail.find("loading it again in a fresh worker: died of signal 11"), std::string::npos)
      << again.detail;
}

// The registry: every check found by its name, which no other has; what
// `check` treats apart is said by the descriptors, each on a check that
// runs with a signature.
TEST(Checks, EachHasItsOwnNameAndSaysWhatItNeeds) {
  std::vector<std::string> names;
  int judging = 0, threads = 0, references = 0;
  for (const Check& check : Checks()) {
    EXPECT_EQ(std::count(names.begin(), names.end(), check.name), 0) << check.name;
    names.emplace_back(check.name);
    EXPECT_EQ(FindCheck(check.name), &check);
    if (check.judges_signature || check.needs_threads || check.uses_references) {
      EXPECT_TRUE(check.needs_signature) << check.name;
    }
    judging += check.judges_signature;
    threads += check.needs_threads;
    references += check.uses_references;
  }
  EXPECT_EQ(FindCheck("no-such-check"), nullptr);
  EXPECT_EQ(judging, 1);
  EXPECT_GE(threads, 1);
  EXPECT_EQ(references, 1);
}

// inspect's registry of facts: each found once by its name; a file whose
// bytes cannot be read has one fact, its format, which says why; a TSV row
// has a cell for each column.
TEST(Facts, EachHasItsOwnNameAndAnUnreadFileOnlyItsFormat) {
  std::vector<std::string> names;
  for (const Fact& fact : Facts()) {
    EXPECT_EQ(std::count(names.begin(), names.end(), fact.name), 0) << fact.name;
    names.emplace_back(fact.name);
  }
  const Inspection folder = Inspect("/", nullptr, true, std::nullopt);
  std::vector<std::string> applying;
  for (const Fact& fact : Facts())
    if (fact.applies(folder)) {
      applying.emplace_back(fact.name);
      EXPECT_EQ(fact.judge(folder).detail, "not a regular file but a folder: only regular files are read");
    }
  EXPECT_EQ(applying, std::vector<std::string>{"format"});
  EXPECT_EQ(TsvCells("x/y.so", &folder).size(), Split(kTsvColumns, '\t').size());
  EXPECT_EQ(TsvCells("x/y.so", nullptr)[0], "y");
}

// The words of a repeat command, given back by a shell as they were.
TEST(RepeatCommand, AShellGivesBackEveryWord) {
  const std::vector<std::string> words = {"plain", "a b", "it's", "{SSDD}", "$HOME", "`x`", "", "\"q\"", "a\\b"};
  std::string line = "printf '%s\\n'";
  for (const std::string& word : words) line += " " + Quote(word);
  const ProgramRun run = RunProgram({"/bin/sh", "-c", line});
  std::string expected;
  for (const std::string& word : words) expected += word + "\n";
  EXPECT_EQ(run.out, expected);

  EXPECT_EQ(RepeatProgram({}), "blockhost");
  const ProgramRun program =
      RunProgram({"/bin/sh", "-c", "printf '%s\\n' " + RepeatProgram({"/usr/lib/wine/wine", "C:/a b/blockhost.exe"})});
  EXPECT_EQ(program.out, "/usr/lib/wine/wine\nC:/a b/blockhost.exe\n");
}

}  // namespace
}  // namespace vexb::blockhost

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--fake") == 0)
    return vexb::blockhost::FakeWorker(argv[2], argc >= 5 && std::strcmp(argv[3], "--worker") != 0 ? argv[3] : nullptr);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
