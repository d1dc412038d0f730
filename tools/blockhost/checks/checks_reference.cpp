// The reference check: the plug-in's steps against a reference run.
#include <filesystem>

#include "checks/checks.h"
#include "checks/steps.h"

namespace vexb::blockhost {

using host::HostBlock;

// Looks for <stem>.input.csv and <stem>.csv together, first in the folder and then in a subfolder
// named after the stem. If neither place has both and the stem ends in _r plus digits, the suffix
// is dropped and both places are searched once more. Example: gain_r12.dll tries gain_r12, then
// gain.
std::optional<std::pair<std::string, std::string>> FindReference(const std::string& folder, const std::string& plugin) {
  namespace fs = std::filesystem;
  std::string stem = fs::path(plugin).stem().string();
  // At most two attempts, so a stem like a_r1_r2 loses only _r2 and is never tried as a.
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const fs::path& place : {fs::path(folder), fs::path(folder) / stem}) {
      const fs::path inputs = place / (stem + ".input.csv");
      const fs::path expected = place / (stem + ".csv");
      // The error_code overloads keep an unreadable place from throwing; such a place simply
      // counts as lacking the files.
      std::error_code error;
      if (fs::exists(inputs, error) && fs::exists(expected, error))
        return std::pair{inputs.string(), expected.string()};
    }
    const std::size_t cut = stem.rfind("_r");
    if (cut == std::string::npos || cut + 2 == stem.size() ||
        stem.find_first_not_of("0123456789", cut + 2) != std::string::npos)
      break;
    stem.erase(cut);
  }
  return std::nullopt;
}

namespace {

// Skips when no folder or no matching files exist. Otherwise it feeds the input rows through the
// plug-in and compares every step with the expected file with no relative tolerance, so any
// differing bit fails, though two NaNs still count as equal.
Verdict CheckReference(CheckContext& c) {
  if (!c.references) return Skip("no --references folder given");
  const auto files = FindReference(*c.references, c.plugin.path);
  if (!files) return Skip("no reference run for it in " + *c.references);
  try {
    HostBlock block(c.signature);
    RunPlan plan;
    plan.inputs = ReadInputs(files->first, block, c.variables);
    std::vector<std::string> notes;
    std::string stray;
    const std::vector<StepValues> got = RunSteps(c.plugin, block, plan, notes, stray);
    // A write outside the variables fails the check before the expected file is even read.
    if (!stray.empty()) return Fail(stray);
    const std::vector<StepValues> expected = ReadReference(files->second, block, c.variables);
    const std::string name = std::filesystem::path(files->second).filename().string();
    if (const Comparison comparison = Compare(block, expected, got, std::nullopt); !comparison.Agrees())
      return Fail(name + ": " + ComparisonSummary(block, comparison));
    return Pass(std::to_string(got.size()) + " steps as in " + name + ", bit for bit");
  } catch (const Error& error) {
    return Fail(error.what());
  }
}

}  // namespace

std::vector<Check> ReferenceChecks() {
  return {
      {.name = "reference",
       .verifies = "its steps agree bit for bit with a reference run (--references)",
       .skipped_when = "no --references folder, or no run for the plug-in in it",
       .needs_signature = true,
       .calls_plugin = true,
       .uses_references = true,
       .run = CheckReference},
  };
}

}  // namespace vexb::blockhost
