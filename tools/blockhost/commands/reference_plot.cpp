/*
 * Draws the SVG plot that compares a plug-in's run against its reference run. It does so only
 * after the reference check has answered with a verdict other than skip and reference files are
 * found. Any Error on the way gives an empty plot instead of failing the report.
 */
#include <algorithm>

#include "checks/checks.h"
#include "commands/commands.h"
#include "report/plot.h"

namespace vexb::blockhost {

std::string ReferencePlot(Supervisor& supervisor, const PluginOutcome& outcome, const std::string& references) {
  // The reference check is the first of the outcome's checks whose known Check uses references.
  const auto checked = std::find_if(outcome.checks.begin(), outcome.checks.end(), [](const CheckOutcome& check) {
    const Check* known = FindCheck(check.name);
    return known != nullptr && known->uses_references;
  });
  // Drawn where the reference check ran to its verdict: a plug-in that
  // ended or hung there would do the same again.
  if (outcome.load_status != 0 || outcome.signature.empty() || checked == outcome.checks.end() ||
      checked->ending != RequestEnd::kAnswered || checked->verdict.result == Result::kSkip)
    return "";
  const auto files = FindReference(references, outcome.plugin);
  if (!files) return "";
  try {
    // The inputs, the reference and the comparison are all read against a block built from the
    // signature, so their variables line up with the run's.
    host::HostBlock block(outcome.signature);
    const std::optional<Description> description = FileDescription(outcome.plugin);
    const Described variables = description ? description->variables : Described();
    RunPlan plan;
    plan.inputs = ReadInputs(files->first, block, variables);
    Plot plot;
    plot.run = AskRun(supervisor, outcome.plugin, outcome.signature, plan, variables).steps;
    plot.reference = ReadReference(files->second, block, variables);
    plot.differences = Compare(block, plot.reference, plot.run, std::nullopt).cells;
    plot.labels = PlotLabels(block, description);
    plot.title = outcome.plugin + " against " + files->second;
    return PlotSvg(plot);
  } catch (const Error&) {
    return "";
  }
}

}  // namespace vexb::blockhost
