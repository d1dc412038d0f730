// A model's reference run, read from the two files in the model's folder that
// the build names for each deliverable: the inputs (one Calculate per row, an
// empty cell keeping what the block holds) and the variables after each step.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "deliverables.h"

namespace vexb::test {

// One step: where its row is, the comment above it (the case it makes), and
// V2 onward before the call (the inputs file's values over what the block
// held, old outputs included) and after it.
struct ReferenceStep {
  std::string where;
  std::string what;
  std::vector<double> before;
  std::vector<double> after;
};

namespace reference_detail {

struct Row {
  int line;
  std::string what;
  std::vector<std::optional<double>> cells;
};
struct Table {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

// The file as blockhost reads it: lines that start with '#' and blank lines
// skipped, a header of column names, numbers as strtod reads them (decimal,
// hexadecimal, inf, nan, -0, subnormals). A cell that is no number or beyond
// the range of a double fails the test where it is.
inline Table Read(const std::string& path) {
  Table table;
  std::ifstream file(path);
  EXPECT_TRUE(file) << path << ": cannot be read";
  std::string text, comment;
  for (int line = 1; std::getline(file, text); ++line) {
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) continue;
    if (text[0] == '#') {
      comment = text.substr(text.find_first_not_of("# "));
      continue;
    }
    std::vector<std::string> cells(1);
    for (char c : text) {
      if (c == ',') {
        cells.emplace_back();
      } else {
        cells.back().push_back(c);
      }
    }
    if (table.columns.empty()) {
      table.columns = cells;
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
      EXPECT_TRUE(*end == '\0' && !(errno == ERANGE && std::isinf(value)))
          << path << ":" << line << ": '" << cell << "'";
      row.cells.emplace_back(value);
    }
    table.rows.push_back(std::move(row));
    comment.clear();
  }
  return table;
}

// The index of column "Vk" among V2 onward; -1 for another column (the step
// and the signals, which the host's block keeps).
inline int DoubleIndex(const std::string& column) {
  if (column.size() < 2 || column[0] != 'V') return -1;
  const int k = std::atoi(column.c_str() + 1);
  return k >= 2 ? k - 2 : -1;
}

}  // namespace reference_detail

// The deliverable's reference run, its `doubles` variables V2 onward; empty,
// with a failure, where its model's folder holds none or the files do not fit
// the block. The expected file names every variable of the block, so the
// block's shape is held to the folder too.
inline std::vector<ReferenceStep> ReadReferenceRun(const Deliverable& d, std::size_t doubles) {
  using namespace reference_detail;
  std::vector<ReferenceStep> steps;
  if (*d.reference_inputs == '\0') {
    ADD_FAILURE() << d.name << ": its model's folder holds no reference run "
                  << "(<name>.input.csv and <name>.csv beside the header)";
    return steps;
  }
  const Table inputs = Read(d.reference_inputs);
  const Table expected = Read(d.reference);
  std::vector<std::string> all = {"step"};
  for (std::size_t k = 0; k < doubles + 2; ++k) all.push_back("V" + std::to_string(k));
  EXPECT_EQ(expected.columns, all) << d.reference << ": the header names every variable of the block";
  EXPECT_EQ(inputs.rows.size(), expected.rows.size()) << d.reference_inputs << " against " << d.reference;
  if (expected.columns != all || inputs.rows.size() != expected.rows.size()) return {};
  for (const std::string& column : inputs.columns) {
    const int i = DoubleIndex(column);
    EXPECT_TRUE(i >= 0 && std::size_t(i) < doubles) << d.reference_inputs << ": column " << column;
    if (i < 0 || std::size_t(i) >= doubles) return {};
  }
  std::vector<double> held(doubles, 0.0);
  for (std::size_t n = 0; n < inputs.rows.size(); ++n) {
    const Row& in = inputs.rows[n];
    for (std::size_t c = 0; c < in.cells.size() && c < inputs.columns.size(); ++c)
      if (in.cells[c]) held[DoubleIndex(inputs.columns[c])] = *in.cells[c];
    ReferenceStep step{std::string(d.reference_inputs) + ":" + std::to_string(in.line), in.what, held, held};
    const Row& out = expected.rows[n];
    for (std::size_t c = 0; c < out.cells.size() && c < all.size(); ++c) {
      const int i = DoubleIndex(all[c]);
      if (i < 0) continue;
      EXPECT_TRUE(out.cells[c].has_value()) << d.reference << ":" << out.line << ": V" << i + 2;
      if (out.cells[c]) step.after[i] = *out.cells[c];
    }
    held = step.after;
    steps.push_back(std::move(step));
  }
  return steps;
}

// Whether Vk (k from 0 for V0) is an output, which the model writes and
// whose old value must not matter; none is known of a model that states a
// bare signature.
inline bool IsOutput(const Deliverable& d, std::size_t k) {
  const std::string roles = d.roles;
  return k < roles.size() && roles[k] == 'O';
}

}  // namespace vexb::test
