// Steps of a block: the inputs blockhost applies before each Calculate, the
// variables it reads after it, and the comparison of a run with a reference
// run. Shared by `run` and by the reference check of `check`.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/description.h"
#include "core/steps.h"
#include "host/host_block.h"
#include "plugin/loaded_plugin.h"

namespace vexb::blockhost {

// Reads an --input file for `block`; throws Error (kBadCsv) with the line.
StepInputs ReadInputs(const std::string& path, const host::HostBlock& block, const Described& variables);

// The number k of the block's double variable "Vk", or of the one that
// `variables` names so ("Vk" is k, whatever the names); throws Error
// (kBadVariable) naming `where`, and the names where a name is not one.
std::size_t DoubleVariable(const host::HostBlock& block, const Described& variables, const std::string& name,
                           const std::string& where);

// Creates one block of the plug-in's shape (every variable 0), runs Init,
// the sets, one Calculate per step and Cleanup; answers the variables after
// each step, and in `notes` what went wrong on the way (a Calculate that
// answered other than Done), in `stray` the first call that wrote outside the
// variables and the record's fields, with the byte. Throws Error
// (kNoInstance) when Init leaves no instance.
std::vector<StepValues> RunSteps(const LoadedPlugin& plugin, host::HostBlock& block, const RunPlan& plan,
                                 std::vector<std::string>& notes, std::string& stray);

// The text of one variable as `run` prints it: an integer for a signal, the
// shortest exact text for a double.
std::string FormatValue(const host::HostBlock& block, std::size_t k, double value);

// The run as rows of cells: "step,V0,V1,..." then one row per step.
std::vector<std::vector<std::string>> StepRows(const host::HostBlock& block, const std::vector<StepValues>& steps);

// A reference run: a file in the format `run --format csv` writes, its
// header's variables each as Vk or by its name.
std::vector<StepValues> ReadReference(const std::string& path, const host::HostBlock& block,
                                      const Described& variables);

// The reference run of a plug-in NAME.ext in the folder: NAME.input.csv and
// NAME.csv, or the same without a trailing _r<digits> (one reference for
// every revision of a model); each in the folder itself or in its subfolder
// of that name (a folder of models, each model in a folder of its own).
// Answers the inputs' path and the reference's.
std::optional<std::pair<std::string, std::string>> FindReference(const std::string& folder, const std::string& plugin);

// A run held to its reference: every differing cell, by step and variable,
// and a different number of steps in words. Doubles agree bit for bit (any
// NaN agrees with any NaN) or, with a tolerance, within `relative` of the
// larger magnitude; signals exactly.
struct Comparison {
  std::vector<Difference> cells;
  std::string length;  // "the reference has 12 steps, the run 9", or empty
  bool Agrees() const { return cells.empty() && length.empty(); }
};
Comparison Compare(const host::HostBlock& block, const std::vector<StepValues>& expected,
                   const std::vector<StepValues>& got, std::optional<double> relative);

// One difference in words: "step 3, V9: expected 5 (0x1.4p+2), got
// 5.000000000000001 (0x1.4000000000001p+2)"; a signal as its integer.
std::string DifferenceText(const host::HostBlock& block, const Difference& difference);

// The first difference and how many cells differ in all, in words, for a
// one-line verdict; empty when the run agrees.
std::string ComparisonSummary(const host::HostBlock& block, const Comparison& comparison);

}  // namespace vexb::blockhost
