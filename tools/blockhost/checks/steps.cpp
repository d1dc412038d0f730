/*
 * Reads the CSV files of a step run, drives a plug-in through Init, one Calculate per step and
 * Cleanup, and compares each step's values with a reference. ReadInputs turns a header of variable
 * names and rows of optional numbers into StepInputs, and RunSteps sets those inputs before each
 * Calculate and records every variable after it. ReadReference parses the expected table, Compare
 * matches it against the run cell by cell, and ComparisonSummary reports the first difference with
 * a count of the rest. Variables are named as Vk or by the description's names, the latter only
 * when the description has exactly as many entries as the block has variables.
 */
#include "checks/steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <bit>
#include <fstream>
#include <optional>

#include "core/error.h"
#include "core/text.h"
#include "core/values.h"
#include "plugin/calls.h"

namespace vexb::blockhost {
namespace {

// A line's cells, each without the blanks around it: blanks inside a cell
// stay, so that "1 2" is no number rather than 12.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells = Split(line, ',');
  for (std::string& cell : cells) {
    // An all-blank cell has no non-blank character, so it is erased whole and becomes empty, which
    // ReadInputs reads as no value.
    cell.erase(0, std::min(cell.find_first_not_of(" \t"), cell.size()));
    // On an empty cell find_last_not_of gives npos, and npos + 1 wraps to 0, so the cell stays
    // empty.
    cell.erase(cell.find_last_not_of(" \t") + 1);
  }
  return cells;
}

// Calls `row(where, cells)` for every line of a CSV file that is neither
// blank nor a comment (a line starting with '#'), `where` being "path:line: ".
// Throws Error (kBadCsv) when it cannot be read.
template <class Row>
void ForEachRow(const std::string& path, Row row) {
  // Binary mode leaves a CRLF file's '\r' on each line; it is stripped below so the last cell does
  // not carry it.
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Error(kBadCsv, path + ": cannot be read");
  std::string line;
  // number counts every physical line, blank and comment lines included, so `where` points at the
  // right line of the file.
  for (int number = 1; std::getline(file, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    row(path + ":" + std::to_string(number) + ": ", Cells(line));
  }
}

// cell is 0-based and the text 1-based; ReadReference passes k + 1 to skip the step column, so V0
// shows as cell 2.
std::string CellName(std::size_t cell, const std::string& variable) {
  return "cell " + std::to_string(cell + 1) + " (" + variable + ")";
}

// Compares bit patterns, so 0.0 and -0.0 differ, and a NaN equals only a NaN with identical bits;
// Compare adds its own NaN rule.
bool SameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// The names of the block's variables, in order, where the description is of
// this block; none otherwise.
std::vector<std::string> Names(const host::HostBlock& block, const Described& variables) {
  std::vector<std::string> names;
  // A description of another size is taken to be of some other block, so no names are used at all.
  if (variables.size() == block.variables())
    for (const DescribedVariable& variable : variables) names.push_back(variable.name);
  return names;
}

// The variable that `name` is: "Vk", or a name of the description; none
// for another text.
std::optional<std::size_t> VariableNamed(const host::HostBlock& block, const Described& variables,
                                         const std::string& name) {
  std::size_t k = 0;
  // The Vk form allows at most three digits, so k cannot overflow. "V01" names V1, while "V1x"
  // falls through to the name lookup.
  bool digits = name.size() > 1 && name[0] == 'V' && name.size() <= 4;
  for (std::size_t i = 1; digits && i < name.size(); ++i) {
    digits = name[i] >= '0' && name[i] <= '9';
    k = k * 10 + std::size_t(name[i] - '0');
  }
  // The index form takes precedence: a description name like "V3" given to another variable is
  // reached only if 3 is out of range.
  if (digits && k < block.variables()) return k;
  const std::vector<std::string> names = Names(block, variables);
  // When names repeat, the first variable with that name wins.
  if (const auto at = std::find(names.begin(), names.end(), name); at != names.end())
    return std::size_t(at - names.begin());
  return std::nullopt;
}

// The refusal of a text that names no variable of the block, with the
// names it has.
Error NoSuchVariable(const host::HostBlock& block, const Described& variables, const std::string& name,
                     const std::string& where) {
  const std::vector<std::string> names = Names(block, variables);
  return Error(kBadVariable, where + name + ": the block has V0 to V" + std::to_string(block.variables() - 1) +
                                 (names.empty() ? "" : ", named " + Join(names, ", ")));
}

}  // namespace

// Only doubles can be inputs, so a signal is refused even when it is named correctly.
std::size_t DoubleVariable(const host::HostBlock& block, const Described& variables, const std::string& name,
                           const std::string& where) {
  const std::optional<std::size_t> k = VariableNamed(block, variables, name);
  if (!k) throw NoSuchVariable(block, variables, name, where);
  if (block.IsSignal(*k)) throw Error(kBadVariable, where + name + ": a signal, not a double");
  return *k;
}

// The first non-comment row is the header, and each later row must have exactly as many cells. An
// empty cell leaves that column unset at that step.
StepInputs ReadInputs(const std::string& path, const host::HostBlock& block, const Described& variables) {
  StepInputs inputs;
  std::vector<std::string> named;  // each column as the header names it
  bool header = true;
  ForEachRow(path, [&](const std::string& where, const std::vector<std::string>& cells) {
    if (header) {
      header = false;
      named = cells;
      for (const std::string& name : cells) {
        std::size_t k = 0;
        try {
          // The kBadVariable error is rethrown as kBadCsv with the same text, so every refusal
          // from this reader carries one kind.
          k = DoubleVariable(block, variables, name, where + "column ");
        } catch (const Error& error) {
          throw Error(kBadCsv, error.what());
        }
        // Repeats are judged by variable, not text, so naming V2 once as V2 and once by its
        // description name is refused.
        for (std::size_t seen : inputs.columns)
          if (seen == k) throw Error(kBadCsv, where + "column " + name + " repeated");
        inputs.columns.push_back(k);
      }
      return;
    }
    if (cells.size() != inputs.columns.size())
      throw Error(kBadCsv, where + std::to_string(cells.size()) + " cells, the header has " +
                               std::to_string(inputs.columns.size()));
    std::vector<std::optional<double>>& row = inputs.rows.emplace_back();
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (cells[c].empty()) {
        // An empty value: RunSteps does not set the variable, so it keeps whatever the previous
        // step's Calculate left.
        row.emplace_back();
        continue;
      }
      std::optional<double> value = ParseDouble(cells[c]);
      if (!value) throw Error(kBadCsv, where + CellName(c, named[c]) + ": '" + cells[c] + "' is not a number");
      row.push_back(value);
    }
  });
  // header still true means no row was seen at all: an empty file, or one of only blanks and
  // comments.
  if (header) throw Error(kBadCsv, path + ": no header line");
  return inputs;
}

// Zeroes every variable, calls Init, applies the plan's fixed sets, then for each step sets that
// row's inputs, calls Calculate and records all variables (signals as doubles), and finally calls
// Cleanup. The step count is the input row count when inputs exist, else plan.steps.
std::vector<StepValues> RunSteps(const LoadedPlugin& plugin, host::HostBlock& block, const RunPlan& plan,
                                 std::vector<std::string>& notes, std::string& stray) {
  // The first call after which a byte outside the variables and the record's
  // fields has changed.
  const auto look = [&](const std::string& call) {
    // Only the first stray write is described; later calls still run but are not inspected.
    if (!stray.empty()) return;
    const std::string where = block.StrayWrite();
    if (!where.empty()) stray = call + " wrote outside the variables and the record's fields: " + where;
  };
  for (std::size_t k = 0; k < block.variables(); ++k) {
    if (block.IsSignal(k)) {
      block.SetSignal(k, 0);
    } else {
      block.Set(k, 0.0);
    }
  }
  Call(plugin, block, kInit);
  look("Init");
  // Without an instance the run stops with an Error before any Calculate or Cleanup.
  if (block.record().InstanceSlot == nullptr) throw Error(kNoInstance, plugin.path + ": Init left no instance");
  // The fixed sets come after Init and before the first step, so an input column for the same
  // variable overrides them at each step where it has a value.
  for (const auto& [k, value] : plan.sets) block.Set(k, value);

  const std::size_t steps = plan.inputs ? plan.inputs->rows.size() : plan.steps;
  std::vector<StepValues> out;
  for (std::size_t step = 0; step < steps; ++step) {
    if (plan.inputs)
      for (std::size_t c = 0; c < plan.inputs->columns.size(); ++c)
        if (const std::optional<double>& value = plan.inputs->rows[step][c]) block.Set(plan.inputs->columns[c], *value);
    const std::string at = "step " + std::to_string(step + 1);
    const CallLabel label(at);
    const std::int32_t answer = Call(plugin, block, kCalculate);
    look(at + ": Calculate");
    // An answer other than kDone is only noted, not failed, and that step's values are still
    // recorded.
    if (answer != kDone)
      notes.push_back("step " + std::to_string(step + 1) + ": Calculate answered " + std::to_string(answer));
    StepValues& values = out.emplace_back();
    for (std::size_t k = 0; k < block.variables(); ++k)
      values.push_back(block.IsSignal(k) ? double(block.Signal(k)) : block.Get(k));
  }
  Call(plugin, block, kCleanup);
  look("Cleanup");
  return out;
}

std::string FormatValue(const host::HostBlock& block, std::size_t k, double value) {
  // Signals print as integers through int(), so 3.0 prints as "3"; doubles go through
  // FormatDouble.
  return block.IsSignal(k) ? std::to_string(int(value)) : FormatDouble(value);
}

std::vector<std::vector<std::string>> StepRows(const host::HostBlock& block, const std::vector<StepValues>& steps) {
  // The header step,V0,...,Vn-1 is a form ReadReference accepts for any block.
  std::vector<std::vector<std::string>> rows(1, {"step"});
  for (std::size_t k = 0; k < block.variables(); ++k) rows[0].push_back("V" + std::to_string(k));
  for (std::size_t step = 0; step < steps.size(); ++step) {
    std::vector<std::string>& cells = rows.emplace_back(1, std::to_string(step + 1));
    for (std::size_t k = 0; k < block.variables(); ++k) cells.push_back(FormatValue(block, k, steps[step][k]));
  }
  return rows;
}

std::vector<StepValues> ReadReference(const std::string& path, const host::HostBlock& block,
                                      const Described& variables) {
  std::vector<StepValues> steps;
  bool header = true;
  ForEachRow(path, [&](const std::string& where, const std::vector<std::string>& cells) {
    if (header) {
      header = false;
      // Each variable in its place, as Vk or by its name; a text that
      // names none is refused as --set refuses it.
      const std::vector<std::string> names = Names(block, variables);
      // The header needs exactly one cell per variable after "step", each naming the variable in
      // that place. A valid name in the wrong column is refused as a mismatch, and one naming no
      // variable is refused with the list of names.
      bool agrees = cells.size() == block.variables() + 1 && cells[0] == "step";
      for (std::size_t k = 0; agrees && k < block.variables(); ++k) {
        const std::string& cell = cells[k + 1];
        if (!VariableNamed(block, variables, cell))
          throw Error(kBadCsv, NoSuchVariable(block, variables, cell, where + "column ").what());
        agrees = cell == "V" + std::to_string(k) || (!names.empty() && cell == names[k]);
      }
      if (!agrees)
        throw Error(kBadCsv, where + "the header must be step,V0,...,V" + std::to_string(block.variables() - 1) +
                                 " for this block" + (names.empty() ? "" : ", or step," + Join(names, ",")));
      return;
    }
    if (cells.size() != block.variables() + 1)
      throw Error(kBadCsv, where + std::to_string(cells.size()) + " cells, the header has " +
                               std::to_string(block.variables() + 1));
    // Steps must be numbered 1, 2, 3 and so on, with no gaps; comment lines between them are
    // allowed.
    if (cells[0] != std::to_string(steps.size() + 1))
      throw Error(kBadCsv, where + "step " + cells[0] + ", expected " + std::to_string(steps.size() + 1));
    StepValues& values = steps.emplace_back();
    for (std::size_t k = 0; k < block.variables(); ++k) {
      const std::string& cell = cells[k + 1];
      std::optional<double> value = ParseDouble(cell);
      // A signal must be a whole number from 0 to 255, so 3.5 or 256 is refused.
      const bool signal_ok =
          !block.IsSignal(k) || (value && *value >= 0 && *value <= 255 && *value == std::floor(*value));
      if (!value || !signal_ok)
        throw Error(kBadCsv, where + CellName(k + 1, "V" + std::to_string(k)) + ": '" + cell +
                                 (block.IsSignal(k) ? "' is not a signal value" : "' is not a number"));
      values.push_back(*value);
    }
  });
  if (header) throw Error(kBadCsv, path + ": no header line");
  return steps;
}

Comparison Compare(const host::HostBlock& block, const std::vector<StepValues>& expected,
                   const std::vector<StepValues>& got, std::optional<double> relative) {
  Comparison comparison;
  // Only the steps present in both tables are compared cell by cell; a difference in length is
  // reported separately below.
  for (std::size_t step = 0; step < expected.size() && step < got.size(); ++step)
    for (std::size_t k = 0; k < block.variables(); ++k) {
      const double want = expected[step][k], have = got[step][k];
      // Any two NaNs count as the same, whatever their bits.
      bool same = SameBits(want, have) || (std::isnan(want) && std::isnan(have));
      // With a tolerance, finite doubles may differ by relative times the larger magnitude: at
      // 1e-9, 1.0 and 1.0000000005 agree. Signals and infinities still need the same bits.
      if (!same && relative && !block.IsSignal(k) && std::isfinite(want) && std::isfinite(have))
        same = std::fabs(want - have) <= *relative * std::fmax(std::fabs(want), std::fabs(have));
      if (!same) comparison.cells.push_back({step, k, want, have});
    }
  if (expected.size() != got.size())
    comparison.length =
        "the reference has " + std::to_string(expected.size()) + " steps, the run " + std::to_string(got.size());
  return comparison;
}

std::string DifferenceText(const host::HostBlock& block, const Difference& difference) {
  const auto text = [&](double value) {
    // Signals print as integers, and doubles through ExactText rather than FormatDouble.
    return block.IsSignal(difference.k) ? FormatValue(block, difference.k, value) : ExactText(value);
  };
  return "step " + std::to_string(difference.step + 1) + ", V" + std::to_string(difference.k) + ": expected " +
         text(difference.expected) + ", got " + text(difference.got);
}

std::string ComparisonSummary(const host::HostBlock& block, const Comparison& comparison) {
  // When no cell differs, the summary is the length text alone, which is empty when the lengths
  // match too.
  if (comparison.cells.empty()) return comparison.length;
  std::string text = DifferenceText(block, comparison.cells.front());
  // Example: three differing cells give the first one's text followed by "; 2 more cells differ".
  if (const std::size_t more = comparison.cells.size() - 1; more > 0)
    text += "; " + std::to_string(more) + " more " + (more == 1 ? "cell differs" : "cells differ");
  if (!comparison.length.empty()) text += "; " + comparison.length;
  return text;
}

}  // namespace vexb::blockhost
