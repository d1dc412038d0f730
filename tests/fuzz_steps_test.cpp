// The steps of one fuzz run are a function of its seed alone: the same on
// every platform. blockhost of this build's platform prints the steps of
// seed 7 as the committed file holds them, which the native build wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "blockhost_run.h"

namespace vexb::test {
namespace {

// The lines of the steps, without line ends' carriage returns, the verdict
// line ("PASS ...") and the blanks around them.
std::string Steps(const std::string& text) {
  std::istringstream lines(text);
  std::string steps;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("PASS ", 0) != 0) steps += line + "\n";
  }
  const std::size_t first = steps.find_first_not_of(" \t\n"), last = steps.find_last_not_of(" \t\n");
  return first == std::string::npos ? "" : steps.substr(first, last - first + 1);
}

TEST(FuzzSteps, OfSeedSevenAreTheCommittedOnes) {
  const Result result =
      Blockhost(std::string("fuzz ") + VEXB_FUZZ_PLUGIN + " --seed 7 --runs 1 --blocks 2 --calls 12 --print-steps");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  std::ifstream file(VEXB_FUZZ_STEPS, std::ios::binary);
  ASSERT_TRUE(file) << VEXB_FUZZ_STEPS << ": cannot be read";
  std::stringstream expected;
  expected << file.rdbuf();
  EXPECT_EQ(Steps(result.out), Steps(expected.str()));
}

}  // namespace
}  // namespace vexb::test
