#include "report/plot.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <set>
#include <tuple>
#include <utility>

#include "core/values.h"
#include "report/report.h"

namespace vexb::blockhost {
namespace {

// The page: a header with the title and the legend, then the panels, one
// under the other, all sharing the axis of steps.
constexpr double kWidth = 960, kLeft = 120, kRight = 24, kHeader = 64;
// A panel: its title, the band of NaN, +inf and the huge value, the plot
// area, the band of -inf and minus the huge value, the step labels.
constexpr double kTitle = 18, kBand = 14, kArea = 120, kSteps = 22;
constexpr double kPanel = kTitle + kBand + kArea + kBand + kSteps;
constexpr double kRight0 = kWidth - kRight;

constexpr const char* kRunColour = "#1f5fbf";
constexpr const char* kReferenceColour = "#d9822b";
constexpr const char* kDifferenceColour = "#d62728";
constexpr const char* kSpecialColour = "#7b3fa0";

// A coordinate with one decimal, the same text in every locale.
std::string Num(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  return std::string(text, result.ptr);
}

// A tick's value with at most four significant digits.
std::string TickText(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 4);
  return std::string(text, result.ptr);
}

// Where a value goes: on the scale (-0 at 0, with a mark of its own), or as
// a mark of its own in a band.
enum class Kind { kPlain, kMinusZero, kNan, kInfinity, kMinusInfinity, kHuge, kMinusHuge };

Kind KindOf(double value) {
  if (std::isnan(value)) return Kind::kNan;
  if (std::isinf(value)) return value > 0 ? Kind::kInfinity : Kind::kMinusInfinity;
  if (value == DBL_MAX) return Kind::kHuge;
  if (value == -DBL_MAX) return Kind::kMinusHuge;
  if (value == 0 && std::signbit(value)) return Kind::kMinusZero;
  return Kind::kPlain;
}

bool OnScale(Kind kind) { return kind == Kind::kPlain || kind == Kind::kMinusZero; }

bool InTopBand(Kind kind) { return kind == Kind::kNan || kind == Kind::kInfinity || kind == Kind::kHuge; }

// The shape of a mark centred on (x, y): a dot for a value on the scale, a
// bar (a minus sign) for -0, a square for NaN, a triangle up or down for an
// infinity, a diamond for the huge value.
std::string Shape(Kind kind, double x, double y, double size, const std::string& style, const std::string& title) {
  const auto point = [](double a, double b) { return Num(a) + "," + Num(b); };
  std::string element, attributes;
  switch (kind) {
    case Kind::kPlain:
      element = "circle";
      attributes = "cx=\"" + Num(x) + "\" cy=\"" + Num(y) + "\" r=\"" + Num(size) + "\"";
      break;
    case Kind::kMinusZero:
      element = "rect";
      attributes = "x=\"" + Num(x - 1.8 * size) + "\" y=\"" + Num(y - 0.6 * size) + "\" width=\"" + Num(3.6 * size) +
                   "\" height=\"" + Num(1.2 * size) + "\"";
      break;
    case Kind::kNan:
      element = "rect";
      attributes = "x=\"" + Num(x - size) + "\" y=\"" + Num(y - size) + "\" width=\"" + Num(2 * size) + "\" height=\"" +
                   Num(2 * size) + "\"";
      break;
    case Kind::kInfinity:
    case Kind::kMinusInfinity: {
      const double tip = kind == Kind::kInfinity ? -size : size;
      element = "polygon";
      attributes =
          "points=\"" + point(x, y + tip) + " " + point(x + size, y - tip) + " " + point(x - size, y - tip) + "\"";
      break;
    }
    case Kind::kHuge:
    case Kind::kMinusHuge:
      element = "polygon";
      attributes = "points=\"" + point(x, y - size) + " " + point(x + size, y) + " " + point(x, y + size) + " " +
                   point(x - size, y) + "\"";
      break;
  }
  return "<" + element + " " + attributes + " " + style + "><title>" + Xml(title) + "</title></" + element + ">\n";
}

// A tick of a panel's scale: where it goes on the scale, and its text.
struct Tick {
  long double at;
  std::string text;
};

// The scale of one panel: positions from `lowest` to `highest`, drawn from
// `bottom` up to `top`. On a linear scale a value's position is the value
// itself, computed in long double, whose range holds the differences of any
// two doubles. On a symmetric log scale, for values that span many orders
// of magnitude, it is sign(v) log10(1 + |v| / unit), the unit being the
// smallest magnitude on the panel above 0, so that every value stays apart
// from its neighbours and from 0; a span of more than kWideGap decades
// that holds no value is cut down to kKeptGap, and marked.
struct Scale {
  static constexpr double kWideGap = 3, kKeptGap = 1;
  // Wider than this ratio of the largest magnitude to the smallest above 0,
  // the values go on a symmetric log scale.
  static constexpr double kWideRatio = 1e6;
  // An empty span (from, to) of the log scale, shortened by `removed`.
  struct Cut {
    double from, to, removed;
  };

  bool logarithmic = false;
  double unit = 1;
  std::vector<Cut> cuts;
  long double lowest = 0, highest = 1;
  double top = 0, bottom = 0;
  std::vector<Tick> ticks;
  std::vector<long double> breaks;  // where the axis is cut

  // log10(1 + magnitude / unit), for a magnitude at 0 or above; `decade`
  // is its log10 where known exactly (a tick's power of ten).
  double Logarithm(double magnitude, std::optional<double> decade = std::nullopt) const {
    if (magnitude == 0) return 0;
    const double from_unit = (decade ? *decade : std::log10(magnitude)) - std::log10(unit);
    if (from_unit >= 0) return from_unit + std::log1p(std::pow(10.0, -from_unit)) / std::log(10.0);
    return std::log1p(std::pow(10.0, from_unit)) / std::log(10.0);
  }
  // A log position with the cuts applied; none where it falls in a cut.
  std::optional<long double> AfterCuts(double u) const {
    double shift = 0;
    for (const Cut& cut : cuts) {
      if (u >= cut.to - kKeptGap / 2) {
        shift += cut.removed;
      } else if (u > cut.from + kKeptGap / 2) {
        return std::nullopt;
      }
    }
    return u - shift;
  }
  // A value's position; a value of the panel never falls in a cut, which
  // lies between two of them.
  long double Position(double value) const {
    if (!logarithmic) return value;
    const double u = std::copysign(Logarithm(std::fabs(value)), value);
    return AfterCuts(u).value_or(0);
  }
  double YAt(long double at) const { return bottom - double((at - lowest) / (highest - lowest)) * (bottom - top); }
  double Y(double value) const { return YAt(Position(value)); }
  bool Holds(long double at) const { return at >= lowest && at <= highest; }
};

// ±10^k as a tick says it: 1, 10, 100, 1000, 0.1, 0.01, 0.001, 1e+04,
// 1e-05, ...
std::string DecadeText(bool negative, int k) {
  std::string text;
  if (k >= 0 && k <= 3)
    text = "1" + std::string(std::size_t(k), '0');
  else if (k < 0 && k >= -3)
    text = "0." + std::string(std::size_t(-k - 1), '0') + "1";
  else
    text = std::string("1e") + (k < 0 ? "-" : "+") + (std::abs(k) < 10 ? "0" : "") + std::to_string(std::abs(k));
  return (negative ? "-" : "") + text;
}

// A linear scale: the range of the values with a margin, about four ticks
// at 1, 2 or 5 times a power of ten.
void LinearScale(Scale& scale, const std::vector<double>& plain) {
  long double low = 0, high = 1;
  if (!plain.empty()) {
    low = *std::min_element(plain.begin(), plain.end());
    high = *std::max_element(plain.begin(), plain.end());
  }
  if (low == high) {
    const long double margin = low == 0 ? 1 : std::fabs(low) / 2;
    low -= margin;
    high += margin;
  }
  const long double raw = (high - low) / 4;
  const long double magnitude = std::pow(10.0L, std::floor(std::log10(raw)));
  const long double ratio = raw / magnitude;
  const long double step = (ratio < 1.5L ? 1 : ratio < 3 ? 2 : ratio < 7 ? 5 : 10) * magnitude;
  const long double first = std::ceil(low / step) * step;
  for (int i = 0; i < 12; ++i) {
    long double tick = first + i * step;
    if (tick > high + step * 1e-9L) break;
    if (std::fabs(tick) < step * 1e-9L) tick = 0;
    if (std::fabs(tick) <= DBL_MAX) scale.ticks.push_back({double(tick), TickText(double(tick))});
  }
  const long double pad = (high - low) * 0.06L;
  scale.lowest = low - pad;
  scale.highest = high + pad;
}

// A symmetric log scale over `plain`, which spans many orders of magnitude:
// its empty spans cut, ticks at 0 and at the powers of ten that fall among
// the values, at least a label's height apart.
void LogScale(Scale& scale, const std::vector<double>& plain, double unit) {
  scale.logarithmic = true;
  scale.unit = unit;
  std::vector<double> positions;
  positions.reserve(plain.size());
  for (const double value : plain) positions.push_back(std::copysign(scale.Logarithm(std::fabs(value)), value));
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  for (std::size_t i = 1; i < positions.size(); ++i)
    if (positions[i] - positions[i - 1] > Scale::kWideGap)
      scale.cuts.push_back({positions[i - 1], positions[i], positions[i] - positions[i - 1] - Scale::kKeptGap});
  const long double low = *scale.AfterCuts(positions.front()), high = *scale.AfterCuts(positions.back());
  const long double pad = std::max(high - low, 1.0L) * 0.06L;
  scale.lowest = low - pad;
  scale.highest = high + pad;
  for (const Scale::Cut& cut : scale.cuts) scale.breaks.push_back(*scale.AfterCuts(cut.from) + Scale::kKeptGap / 2);

  // Candidates: 0 and every power of ten within half a decade of a value,
  // each side where there are values; the nearer a value, the sooner taken.
  const auto from_values = [&](double u) {
    const auto next = std::lower_bound(positions.begin(), positions.end(), u);
    double distance = DBL_MAX;
    if (next != positions.end()) distance = *next - u;
    if (next != positions.begin()) distance = std::min(distance, u - *(next - 1));
    return distance;
  };
  struct Candidate {
    Tick tick;
    double distance;
  };
  double smallest = DBL_MAX, largest = 0;
  bool negative = false, positive = false;
  for (const double value : plain) {
    if (value == 0) continue;
    smallest = std::min(smallest, std::fabs(value));
    largest = std::max(largest, std::fabs(value));
    (value < 0 ? negative : positive) = true;
  }
  std::vector<Candidate> candidates = {{{scale.Position(0.0), "0"}, -1}};
  const int first = int(std::floor(std::log10(smallest))) - 1, last = int(std::ceil(std::log10(largest))) + 1;
  for (int k = std::max(first, -323); k <= std::min(last, 308); ++k) {
    const double magnitude = scale.Logarithm(std::pow(10.0, double(k)), double(k));
    for (const bool below : {false, true}) {
      const double u = below ? -magnitude : magnitude;
      if ((below ? !negative : !positive) || from_values(u) > 0.5) continue;
      if (const std::optional<long double> at = scale.AfterCuts(u))
        candidates.push_back({{*at, DecadeText(below, k)}, from_values(u)});
    }
  }
  // Each tick a label's height from every other, the nearest first and, at
  // the same distance, in the order found (a stable order: the sort of an
  // index, as libstdc++'s stable_sort uses a deprecated buffer).
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&candidates](std::size_t a, std::size_t b) {
    return candidates[a].distance < candidates[b].distance ||
           (candidates[a].distance == candidates[b].distance && a < b);
  });
  for (const std::size_t i : order) {
    const Candidate& candidate = candidates[i];
    if (!scale.Holds(candidate.tick.at)) continue;
    const double y = scale.YAt(candidate.tick.at);
    if (std::none_of(scale.ticks.begin(), scale.ticks.end(),
                     [&](const Tick& kept) { return std::fabs(scale.YAt(kept.at) - y) < 12; }))
      scale.ticks.push_back(candidate.tick);
  }
}

Scale ScaleOf(const std::vector<double>& plain, double top, double bottom) {
  Scale scale;
  scale.top = top;
  scale.bottom = bottom;
  double smallest = DBL_MAX, largest = 0;
  for (const double value : plain)
    if (value != 0) {
      smallest = std::min(smallest, std::fabs(value));
      largest = std::max(largest, std::fabs(value));
    }
  if (largest > 0 && largest / Scale::kWideRatio > smallest)
    LogScale(scale, plain, smallest);
  else
    LinearScale(scale, plain);
  return scale;
}

// The page's axis of steps: steps 1 to N across the page, the labelled
// ones at every step, or every 2nd, 5th, 10th, ... so that about a dozen
// show.
struct Page {
  std::size_t steps = 0;
  std::size_t every = 1;
  bool reference = false;  // a reference run is drawn
  double X(std::size_t step) const {
    if (steps <= 1) return (kLeft + kRight0) / 2;
    return kLeft + 8 + double(step) * (kRight0 - kLeft - 16) / double(steps - 1);
  }
};

Page PageOf(const Plot& plot) {
  Page page;
  page.steps = std::max(plot.run.size(), plot.reference.size());
  page.reference = !plot.reference.empty();
  for (std::size_t factor = 1; page.steps / page.every > 12; factor *= 10)
    for (std::size_t m : {1, 2, 5})
      if (page.steps / page.every > 12) page.every = m * factor;
  return page;
}

std::string Fill(const char* colour) { return "fill=\"" + std::string(colour) + "\""; }
// A reference's mark: hollow.
std::string ReferenceStyle() {
  return "fill=\"none\" stroke=\"" + std::string(kReferenceColour) + "\" stroke-width=\"1.5\"";
}

// The opening of the picture: its size, its title, and the title and the
// summary at the top of the page.
std::string PageTop(const Plot& plot, const Page& page, double height) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) + "\" height=\"" + Num(height) +
                    "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(height) +
                    "\" font-family=\"sans-serif\" font-size=\"11\">\n<title>" + Xml(plot.title) + "</title>\n";
  svg += "<rect x=\"0\" y=\"0\" width=\"" + Num(kWidth) + "\" height=\"" + Num(height) + "\" fill=\"#ffffff\"/>\n";
  std::string summary = std::to_string(page.steps) + (page.steps == 1 ? " step" : " steps");
  if (page.reference)
    summary += plot.differences.empty()
                   ? ", as in the reference"
                   : ", " + std::to_string(plot.differences.size()) +
                         (plot.differences.size() == 1 ? " cell differs" : " cells differ") + " from the reference";
  svg += "<text x=\"12\" y=\"20\" font-size=\"14\" font-weight=\"bold\">" + Xml(plot.title) + "</text>\n";
  svg += "<text x=\"12\" y=\"36\" fill=\"#555555\">" + Xml(summary) + "</text>\n";
  return svg;
}

// The legend: a mark of each kind and what it shows, in a row.
std::string Legend(bool reference) {
  const std::string run_style = Fill(kRunColour), special_style = Fill(kSpecialColour);
  std::string svg;
  double at = 12;
  const double legend_y = 54;
  const auto legend = [&](const std::string& marks, const std::string& text, double width) {
    svg += marks + "<text x=\"" + Num(at + 30) + "\" y=\"" + Num(legend_y + 4) + "\">" + text + "</text>\n";
    at += width;
  };
  legend("<line x1=\"" + Num(at) + "\" y1=\"" + Num(legend_y) + "\" x2=\"" + Num(at + 24) + "\" y2=\"" + Num(legend_y) +
             "\" stroke=\"" + kRunColour + "\" stroke-width=\"1.5\"/>" +
             Shape(Kind::kPlain, at + 12, legend_y, 2.5, run_style, "run"),
         "run", 70);
  if (reference) {
    legend(Shape(Kind::kPlain, at + 12, legend_y, 5, ReferenceStyle(), "reference"), "reference", 100);
    legend("<rect x=\"" + Num(at + 8) + "\" y=\"" + Num(legend_y - 7) + "\" width=\"8\" height=\"14\" fill=\"" +
               kDifferenceColour + "\" fill-opacity=\"0.25\"/>" +
               Shape(Kind::kPlain, at + 12, legend_y, 3.5, Fill(kDifferenceColour), "differs"),
           "differs from the reference", 190);
  }
  legend(Shape(Kind::kMinusZero, at + 12, legend_y, 2.5, run_style, "-0"), "-0", 50);
  legend(Shape(Kind::kNan, at + 12, legend_y, 4, special_style, "nan"), "NaN", 70);
  legend(Shape(Kind::kInfinity, at + 6, legend_y, 4.5, special_style, "inf") +
             Shape(Kind::kMinusInfinity, at + 18, legend_y, 4.5, special_style, "-inf"),
         "+inf, -inf", 100);
  legend(Shape(Kind::kHuge, at + 12, legend_y, 5, special_style, "huge"), "huge (DBL_MAX, -DBL_MAX)", 200);
  if (reference) legend("", "hollow: the reference's", 0);
  return svg;
}

// One variable's panel: where its parts go down the page, its scale, and
// whether its bands hold marks.
struct Panel {
  std::size_t k = 0;
  std::string label;
  double top = 0, band_top = 0, area_top = 0, area_bottom = 0, band_bottom = 0;
  bool top_marks = false, bottom_marks = false;
  Scale scale;
  // Where a value goes: on the scale, or its band.
  double Y(double value) const {
    const Kind kind = KindOf(value);
    if (OnScale(kind)) return scale.Y(value);
    return InTopBand(kind) ? band_top + kBand / 2 : area_bottom + kBand / 2;
  }
};

// The panel of variable `k`, the `index`-th down the page: its scale from
// the values of the run and the reference that go on it.
Panel PanelOf(const Plot& plot, std::size_t index, std::size_t k) {
  Panel panel;
  panel.k = k;
  panel.label = plot.labels[k];
  panel.top = kHeader + double(index) * kPanel;
  panel.band_top = panel.top + kTitle;
  panel.area_top = panel.band_top + kBand;
  panel.area_bottom = panel.area_top + kArea;
  panel.band_bottom = panel.area_bottom + kBand;
  std::vector<double> plain;
  for (const std::vector<StepValues>* rows : {&plot.run, &plot.reference})
    for (std::size_t step = 0; step < rows->size(); ++step) {
      if (k >= (*rows)[step].size()) continue;
      const double value = (*rows)[step][k];
      const Kind kind = KindOf(value);
      if (OnScale(kind)) plain.push_back(value);
      (InTopBand(kind) ? panel.top_marks : panel.bottom_marks) |= !OnScale(kind);
    }
  panel.scale = ScaleOf(plain, panel.area_top + 6, panel.area_bottom - 6);
  return panel;
}

// A panel's frame: its label and scale, the bands and the area with the
// grid, the zero line, the cuts of a log scale, and the steps' labels.
std::string PanelFrame(const Panel& panel, const Page& page) {
  const Scale& scale = panel.scale;
  std::string svg = "<g>\n<text x=\"12\" y=\"" + Num(panel.top + 13) + "\" font-size=\"12\" font-weight=\"bold\">" +
                    Xml(panel.label) + "</text>\n";
  if (scale.logarithmic)
    svg += "<text x=\"" + Num(kRight0) + "\" y=\"" + Num(panel.top + 13) + "\" text-anchor=\"end\" fill=\"#555555\">" +
           Xml("symmetric log scale: 0, then log10(1 + |v| / " + FormatDouble(scale.unit) + ") up and down" +
               (scale.breaks.empty() ? "" : "; dashes cut decades that hold no value")) +
           "</text>\n";
  // The bands and the area, their labels and the grid.
  for (const auto& [y, used, text] : {std::tuple{panel.band_top, panel.top_marks, "NaN, +inf, huge"},
                                      std::tuple{panel.area_bottom, panel.bottom_marks, "-inf, -huge"}}) {
    svg += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(y) + "\" width=\"" + Num(kRight0 - kLeft) + "\" height=\"" +
           Num(kBand) + "\" fill=\"" + (used ? "#efe7f5" : "#f7f7f7") + "\"/>\n";
    if (used)
      svg += "<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(y + 10) + "\" text-anchor=\"end\" fill=\"" +
             kSpecialColour + "\">" + text + "</text>\n";
  }
  svg += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(panel.area_top) + "\" width=\"" + Num(kRight0 - kLeft) +
         "\" height=\"" + Num(kArea) + "\" fill=\"#ffffff\" stroke=\"#bbbbbb\"/>\n";
  for (const Tick& tick : scale.ticks) {
    const double y = scale.YAt(tick.at);
    svg += "<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(y) + "\" x2=\"" + Num(kRight0) + "\" y2=\"" + Num(y) +
           "\" stroke=\"#e6e6e6\"/>\n<text x=\"" + Num(kLeft - 6) + "\" y=\"" + Num(y + 4) +
           "\" text-anchor=\"end\" fill=\"#444444\">" + tick.text + "</text>\n";
  }
  // The zero line, where 0 is in range; the cuts of a log scale, as two
  // dashed lines with white between.
  if (const long double zero = scale.Position(0.0); scale.Holds(zero))
    svg += "<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(scale.YAt(zero)) + "\" x2=\"" + Num(kRight0) + "\" y2=\"" +
           Num(scale.YAt(zero)) + "\" stroke=\"#888888\"/>\n";
  for (const long double cut : scale.breaks) {
    const double y = scale.YAt(cut);
    svg += "<rect x=\"" + Num(kLeft + 1) + "\" y=\"" + Num(y - 2) + "\" width=\"" + Num(kRight0 - kLeft - 2) +
           "\" height=\"4\" fill=\"#ffffff\"/>\n";
    for (const double edge : {y - 2, y + 2})
      svg += "<line x1=\"" + Num(kLeft - 4) + "\" y1=\"" + Num(edge) + "\" x2=\"" + Num(kRight0) + "\" y2=\"" +
             Num(edge) + "\" stroke=\"#888888\" stroke-dasharray=\"6 3\"/>\n";
  }
  for (std::size_t step = 0; step < page.steps; ++step) {
    if (step != 0 && (step + 1) % page.every != 0) continue;
    svg += "<line x1=\"" + Num(page.X(step)) + "\" y1=\"" + Num(panel.band_bottom) + "\" x2=\"" + Num(page.X(step)) +
           "\" y2=\"" + Num(panel.band_bottom + 4) + "\" stroke=\"#888888\"/>\n<text x=\"" + Num(page.X(step)) +
           "\" y=\"" + Num(panel.band_bottom + 15) + "\" text-anchor=\"middle\" fill=\"#444444\">" +
           std::to_string(step + 1) + "</text>\n";
  }
  return svg;
}

// The cells of the panel's variable that differ from the reference, as bars
// across the panel.
std::string PanelDifferences(const Plot& plot, const Panel& panel, const Page& page) {
  std::string svg;
  for (const Difference& d : plot.differences)
    if (d.k == panel.k)
      svg += "<rect x=\"" + Num(page.X(d.step) - 4) + "\" y=\"" + Num(panel.band_top) + "\" width=\"8\" height=\"" +
             Num(panel.band_bottom - panel.band_top) + "\" fill=\"" + kDifferenceColour +
             "\" fill-opacity=\"0.25\"><title>" +
             Xml("step " + std::to_string(d.step + 1) + ", " + panel.label + ": expected " + ExactText(d.expected) +
                 ", got " + ExactText(d.got)) +
             "</title></rect>\n";
  return svg;
}

// The run's line through its values on the scale, broken where a value is
// marked in a band.
std::string PanelRunLine(const Plot& plot, const Panel& panel, const Page& page) {
  std::string svg, line;
  const auto flush = [&] {
    if (line.find(' ') != std::string::npos)
      svg += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"" + kRunColour + "\" stroke-width=\"1.5\"/>\n";
    line.clear();
  };
  for (std::size_t step = 0; step < plot.run.size(); ++step) {
    const double value = plot.run[step][panel.k];
    if (!OnScale(KindOf(value))) {
      flush();
      continue;
    }
    line += (line.empty() ? "" : " ") + Num(page.X(step)) + "," + Num(panel.scale.Y(value));
  }
  flush();
  return svg;
}

// Every value's mark, its exact value its tooltip: the reference's rows,
// hollow, under the run's points; a run's point that differs in its colour.
std::string PanelMarks(const Plot& plot, const Panel& panel, const Page& page,
                       const std::set<std::pair<std::size_t, std::size_t>>& differing) {
  std::string svg;
  for (std::size_t step = 0; step < plot.reference.size(); ++step) {
    const double value = plot.reference[step][panel.k];
    const Kind kind = KindOf(value);
    svg += Shape(kind, page.X(step), panel.Y(value), OnScale(kind) ? 5 : 6, ReferenceStyle(),
                 "step " + std::to_string(step + 1) + ", " + panel.label + ", reference: " + ExactText(value));
  }
  for (std::size_t step = 0; step < plot.run.size(); ++step) {
    const double value = plot.run[step][panel.k];
    const Kind kind = KindOf(value);
    const bool differs = differing.count({step, panel.k}) > 0;
    const std::string style = Fill(differs ? kDifferenceColour : OnScale(kind) ? kRunColour : kSpecialColour);
    svg += Shape(kind, page.X(step), panel.Y(value), OnScale(kind) ? (differs ? 3.5 : 2.5) : 4.5, style,
                 "step " + std::to_string(step + 1) + ", " + panel.label + ": " + ExactText(value));
  }
  return svg;
}

}  // namespace

std::string PlotSvg(const Plot& plot) {
  std::vector<std::size_t> shown;
  for (std::size_t k = 0; k < plot.labels.size(); ++k)
    if (!plot.labels[k].empty()) shown.push_back(k);
  const Page page = PageOf(plot);
  std::string svg = PageTop(plot, page, kHeader + double(shown.size()) * kPanel + 8) + Legend(page.reference);
  std::set<std::pair<std::size_t, std::size_t>> differing;
  for (const Difference& d : plot.differences) differing.insert({d.step, d.k});
  for (std::size_t index = 0; index < shown.size(); ++index) {
    const Panel panel = PanelOf(plot, index, shown[index]);
    svg += PanelFrame(panel, page) + PanelDifferences(plot, panel, page) + PanelRunLine(plot, panel, page) +
           PanelMarks(plot, panel, page, differing) + "</g>\n";
  }
  return svg + "</svg>\n";
}

}  // namespace vexb::blockhost
