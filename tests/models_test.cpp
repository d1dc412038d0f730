// Each model through its loaded deliverables (both revisions where there are
// two), held to the reference run in the model's folder bit for bit; NaN
// compares as NaN.
#include <cstdio>
#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "reference_run.h"

namespace vexb::test {
namespace {

// In place of an output's old value, which must not matter: a signalling NaN.
const double kOut = FromBits(0x7FF4DEADBEEF0001);

std::string Describe(const std::vector<double>& values) {
  std::string text;
  char buffer[64];
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%sV%zu=%a", i ? " " : "", i + 2, values[i]);
    text += buffer;
  }
  return text;
}

using Models = PluginTest;

// One block, one Calculate per row of the inputs, each step compared with
// its row of expected values. Every step runs twice from the same state:
// with the outputs as the inputs file leaves them, and with a signalling NaN
// in every output, which must not enter a result either.
TEST_P(Models, ReferenceRunBitForBit) {
  const Deliverable& d = GetParam();
  const std::size_t doubles = block_->doubles();
  const std::vector<ReferenceStep> steps = ReadReferenceRun(d, doubles);
  ASSERT_GT(steps.size(), 0u);
  ASSERT_EQ(Call(kInit), kDone);
  for (const ReferenceStep& step : steps) {
    SCOPED_TRACE(step.where + ": " + step.what);
    for (const bool junk : {false, true}) {
      for (std::size_t i = 0; i < doubles; ++i) block_->Set(i + 2, junk && IsOutput(d, i + 2) ? kOut : step.before[i]);
      ASSERT_EQ(Call(kCalculate), kDone);
      std::vector<double> got;
      for (std::size_t i = 0; i < doubles; ++i) got.push_back(block_->Get(i + 2));
      for (std::size_t i = 0; i < doubles; ++i)
        EXPECT_TRUE(SameDouble(got[i], step.after[i]))
            << "V" << i + 2 << (junk ? " (outputs a signalling NaN before)" : "") << "\n  got:  " << Describe(got)
            << "\n  want: " << Describe(step.after);
    }
  }
  EXPECT_EQ(block_->Signal(0), 0x5A);
  EXPECT_EQ(block_->Signal(1), 0xC3);
  EXPECT_TRUE(block_->GuardsIntact());
}

using PairSplit = PluginTest;

TEST_P(PairSplit, CapsPersistIntoTheNextCall) {
  ASSERT_EQ(Call(kInit), kDone);
  const double in[] = {10, 4, 8, 0, 6, 3, 0, 0, 0};
  for (std::size_t i = 0; i < std::size(in); ++i) block_->Set(i + 2, in[i]);
  ASSERT_EQ(Call(kCalculate), kDone);
  EXPECT_EQ(block_->Get(7), 0.0);
  EXPECT_EQ(block_->Get(10), 3.0);
  EXPECT_EQ(block_->Get(8), 13.0);
  // Nothing changed by the host: the capped portion V7 = 0 is the fallback now.
  ASSERT_EQ(Call(kCalculate), kDone);
  EXPECT_EQ(Bits(block_->Get(10)), Bits(0.0));
  EXPECT_EQ(Bits(block_->Get(9)), Bits(10.0));
  EXPECT_EQ(Bits(block_->Get(8)), Bits(10.0));
}

VEXB_FOR_EVERY_DELIVERABLE(Models);
VEXB_FOR_DELIVERABLES(PairSplit, DeliverablesOfModel("pairsplit"));

}  // namespace
}  // namespace vexb::test
