// Steps of a block as blockhost runs them: the inputs applied before each
// Calculate, the variables read after it, and a cell in which a run differs
// from its reference (checks/steps.h runs and compares them).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexb::blockhost {

// An --input file: a header of double variables (V2,V3,... or their names
// as the plug-in's file describes them, in any order), then one row per
// step; an empty cell keeps the block's value.
struct StepInputs {
  std::vector<std::size_t> columns;                      // variable numbers
  std::vector<std::vector<std::optional<double>>> rows;  // one per step
};

// Every variable of the block after one step: signals as their byte value.
using StepValues = std::vector<double>;

struct RunPlan {
  std::vector<std::pair<std::size_t, double>> sets;  // applied once, after Init
  std::optional<StepInputs> inputs;                  // one step per row...
  std::size_t steps = 1;                             // ...or this many
};

// One cell in which a run differs from its reference.
struct Difference {
  std::size_t step;  // from 0
  std::size_t k;     // the variable's number
  double expected;
  double got;
};

}  // namespace vexb::blockhost
