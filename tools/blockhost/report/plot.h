// A picture of a run as SVG, written by blockhost itself: one panel per
// double variable on a shared axis of steps, the run as a line, a reference
// run's rows as markers, the cells that differ marked, and NaN, infinities
// and the huge value (DBL_MAX) as marks of their own in bands above and below
// each panel; -0 as a mark of its own at 0, and a zero line where 0 is in
// range. A panel whose values span many orders of magnitude is drawn on a
// symmetric log scale, which it says. Every point carries its exact value as
// its tooltip. The same run gives the same bytes: no time, no locale, one
// number format.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/steps.h"

namespace vexb::blockhost {

struct Plot {
  std::string title;  // what the picture shows, e.g. the plug-in and its reference
  // Per variable number, its label ("V3 total1", or "V3" where the file
  // describes nothing); empty for a signal, which is left out.
  std::vector<std::string> labels;
  std::vector<StepValues> run;
  std::vector<StepValues> reference;  // none without a reference
  std::vector<Difference> differences;
};

// The picture as one <svg> element, fit for a file of its own and for an
// HTML page alike.
std::string PlotSvg(const Plot& plot);

}  // namespace vexb::blockhost
