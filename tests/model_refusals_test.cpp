// What the compiler refuses in a model. Each file of tests/refusals/ is a
// small source that declares a model and builds its entry point, headed by
// what the compiler says of it: `// expect: compiles`, or a message of the
// framework's own that the compiler's errors hold. Only the compiler runs
// (-fsyntax-only, with the build's compiler and flags), nothing is linked or
// started; the headers every case includes (prelude.h) are compiled once, as
// a precompiled header, so that a case costs a fraction of a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "blockhost_run.h"
#include "core/text.h"
#include "test_files.h"

namespace vexb::test {
namespace {

namespace fs = std::filesystem;

const fs::path kCases = fs::path(VEXB_SOURCE_DIR) / "tests" / "refusals";
const fs::path kWork = VEXB_WORK_DIR;

// The compiler, the build's flags, and the SDK's include root (with the
// build's map of the models into it), as the SDK's users have it.
std::vector<std::string> Compiler() {
  std::vector<std::string> words = blockhost::SplitWords(VEXB_CXX_FLAGS, "'\"");
  words.insert(words.begin(), VEXB_CXX);
  for (const std::string& root : blockhost::Split(VEXB_INCLUDE_ROOTS, '|')) words.push_back("-I" + root);
  words.push_back("-std=c++20");
  return words;
}

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(kCases))
    if (entry.path().extension() == ".cpp") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ModelRefusals : public testing::TestWithParam<std::string> {
 protected:
  // The prelude, precompiled next to a copy of itself, which the compiler
  // reads in its place.
  static void SetUpTestSuite() {
    fs::remove_all(kWork);
    fs::create_directories(kWork);
    fs::copy_file(kCases / "prelude.h", kWork / "prelude.h");
    std::vector<std::string> command = Compiler();
    command.insert(command.end(),
                   {"-x", "c++-header", (kWork / "prelude.h").string(), "-o", (kWork / "prelude.h.gch").string()});
    prelude_ = Execute(command);
  }
  static Result prelude_;
};
Result ModelRefusals::prelude_;

TEST_P(ModelRefusals, CompilerSaysWhatTheCaseExpects) {
  ASSERT_EQ(prelude_.status, 0) << "the framework's headers do not compile:\n" << prelude_.err;
  const fs::path source = kCases / (GetParam() + ".cpp");
  std::string head;
  std::getline(std::ifstream(source), head);
  const std::string kExpect = "// expect: ";
  ASSERT_EQ(head.rfind(kExpect, 0), 0u) << source << " starts with no \"" << kExpect << "...\" line";
  const std::string expected = head.substr(kExpect.size());

  std::vector<std::string> command = Compiler();
  command.insert(command.end(), {"-fsyntax-only", "-include", (kWork / "prelude.h").string(), source.string()});
  const Result compiled = Execute(command);
  const std::string said = OneLine(compiled.out + compiled.err);
  if (expected == "compiles") {
    EXPECT_EQ(compiled.status, 0) << said;
  } else {
    EXPECT_NE(compiled.status, 0) << "it compiles; expected: " << expected;
    EXPECT_NE(said.find(expected), std::string::npos) << "expected: " << expected << "\nthe compiler said:\n" << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelRefusals, testing::ValuesIn(CaseNames()),
                         [](const testing::TestParamInfo<std::string>& case_info) { return case_info.param; });

// Both kinds of case are there: what a model may do, and what it may not.
TEST(ModelRefusalCases, HoldModelsThatCompileAndModelsThatDoNot) {
  int compiles = 0, refused = 0;
  for (const std::string& name : CaseNames()) {
    std::string head;
    std::getline(std::ifstream(kCases / (name + ".cpp")), head);
    ++(head == "// expect: compiles" ? compiles : refused);
  }
  EXPECT_GE(compiles, 1);
  EXPECT_GE(refused, 1);
}

}  // namespace
}  // namespace vexb::test
