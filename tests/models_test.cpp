// Each model through its loaded deliverables (both revisions where there are
// two), held to the reference run in the model's folder bit for bit; NaN
// compares as NaN.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace vexb::test {
namespace {

// In place of an output's old value, which must not matter: a signalling NaN.
const double kOut = FromBits(0x7FF4DEADBEEF0001);

// A row of a reference file: its line, the comment above it (the case it
// makes), and a cell per column, empty where the input keeps what the block
// holds.
struct Row {
  int line;
  std::string what;
  std::vector<std::optional<double>> cells;
};
struct Table {
  std::vector<int> columns;  // Vk of each column; -1 for a column not a double's
  std::vector<Row> rows;
};

std::vector<std::string> Cells(const std::string& text) {
  std::vector<std::string> cells(1);
  for (char c : text) {
    if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back().push_back(c);
    }
  }
  return cells;
}

// The model's reference files as blockhost reads them: lines that start with
// '#' and blank lines skipped, a header of variable names, numbers as strtod
// reads them (decimal, hexadecimal, inf, nan, -0). A cell that is no number
// fails the test where it is.
Table ReadTable(const std::string& path) {
  Table table;
  std::ifstream file(path);
  EXPECT_TRUE(file) << path << ": cannot be read";
  std::string text, comment;
  bool header = true;
  for (int line = 1; std::getline(file, text); ++line) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) continue;
    if (text[0] == '#') {
      comment = text.substr(text.find_first_not_of("# "));
      continue;
    }
    const std::vector<std::string> cells = Cells(text);
    if (header) {
      for (const std::string& name : cells)
        table.columns.push_back(name.size() > 1 && name[0] == 'V' ? std::atoi(name.c_str() + 1) : -1);
      header = false;
      continue;
    }
    EXPECT_EQ(cells.size(), table.columns.size()) << path << ":" << line;
    Row row{line, comment, {}};
    for (const std::string& cell : cells) {
      if (cell.empty()) {
        row.cells.emplace_back();
        continue;
      }
      char* end = nullptr;
      errno = 0;
      const double value = std::strtod(cell.c_str(), &end);
      EXPECT_TRUE(*end == '\0' && errno == 0) << path << ":" << line << ": '" << cell << "'";
      row.cells.emplace_back(value);
    }
    table.rows.push_back(std::move(row));
    comment.clear();
  }
  return table;
}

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
  ASSERT_NE(*d.reference_inputs, '\0') << d.name << ": its model's folder holds no reference run "
                                        << "(<name>.input.csv and <name>.csv beside the header)";
  const Table inputs = ReadTable(d.reference_inputs);
  const Table expected = ReadTable(d.reference);
  ASSERT_EQ(inputs.rows.size(), expected.rows.size()) << d.reference_inputs << " against " << d.reference;
  ASSERT_GT(inputs.rows.size(), 0u);
  const std::size_t doubles = block_->doubles();
  const std::string roles = d.roles;
  const auto output = [&](std::size_t i) { return roles.size() == doubles + 2 && roles[i + 2] == 'O'; };

  ASSERT_EQ(Call(kInit), kDone);
  std::vector<double> held(doubles, 0.0);  // what the block holds before the step
  for (std::size_t step = 0; step < inputs.rows.size(); ++step) {
    const Row& in = inputs.rows[step];
    const Row& want_row = expected.rows[step];
    SCOPED_TRACE(std::string(d.reference_inputs) + ":" + std::to_string(in.line) + ": " + in.what);
    for (std::size_t c = 0; c < in.cells.size(); ++c) {
      const int k = inputs.columns[c];
      ASSERT_TRUE(k >= 2 && std::size_t(k) < doubles + 2) << "column " << c + 1;
      if (in.cells[c]) held[k - 2] = *in.cells[c];
    }
    std::vector<double> want = held;
    for (std::size_t c = 0; c < want_row.cells.size(); ++c) {
      const int k = expected.columns[c];
      if (k < 2) continue;  // the step and the signals, which the host's block keeps
      ASSERT_TRUE(std::size_t(k) < doubles + 2 && want_row.cells[c]) << d.reference << ":" << want_row.line;
      want[k - 2] = *want_row.cells[c];
    }
    for (const bool junk : {false, true}) {
      for (std::size_t i = 0; i < doubles; ++i) block_->Set(i + 2, junk && output(i) ? kOut : held[i]);
      ASSERT_EQ(Call(kCalculate), kDone);
      std::vector<double> got;
      for (std::size_t i = 0; i < doubles; ++i) got.push_back(block_->Get(i + 2));
      for (std::size_t i = 0; i < doubles; ++i)
        EXPECT_TRUE(SameDouble(got[i], want[i]))
            << "V" << i + 2 << (junk ? " (outputs a signalling NaN before)" : "") << "\n  got:  "
            << Describe(got) << "\n  want: " << Describe(want);
    }
    held = want;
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
