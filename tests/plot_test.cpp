// blockhost's plots show every value: a panel whose values span many orders
// of magnitude is drawn on a symmetric log scale, which keeps small values
// apart from each other, from 0 and from huge ones, and says so; -0 has a
// mark of its own beside +0; every panel where 0 is in range has its zero
// line; the same run gives the same bytes. Each test draws a run of the
// remainder, V5 = V2 - V3 - V4, with `blockhost run --plot` and reads the
// marks back from the SVG: a point's mark is the element before its tooltip
// ("step 3, V2 value: 3 (0x1.8p+1)").
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "blockhost_run.h"
#include "test_files.h"

namespace vexb::test {
namespace {

namespace fs = std::filesystem;

const fs::path& WorkFolder() { return TemporaryFolder("plot_test"); }

// A start tag: its element's name and attributes.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;

  double Number(const std::string& attribute) const { return std::stod(attributes.at(attribute)); }
  // The y of its centre.
  double Y() const { return name == "circle" ? Number("cy") : Number("y") + Number("height") / 2; }
};

Element ElementAt(const std::string& svg, std::size_t start) {
  Element element;
  const std::size_t end = svg.find('>', start);
  const std::string tag = svg.substr(start + 1, end - start - 1);
  element.name = tag.substr(0, tag.find(' '));
  static const std::regex attribute(R"(([a-z0-9-]+)="([^"]*)\")");
  for (auto match = std::sregex_iterator(tag.begin(), tag.end(), attribute); match != std::sregex_iterator(); ++match)
    element.attributes[(*match)[1]] = (*match)[2];
  return element;
}

// The panels of a plot by label: the text of each <g> group.
std::map<std::string, std::string> Panels(const std::string& svg) {
  std::map<std::string, std::string> panels;
  for (std::size_t at = svg.find("<g>"); at != std::string::npos; at = svg.find("<g>", at + 1)) {
    const std::string group = svg.substr(at, svg.find("</g>", at) - at);
    const std::size_t label = group.find("font-weight=\"bold\">") + 19;
    panels[group.substr(label, group.find('<', label) - label)] = group;
  }
  return panels;
}

// The mark of step `step` (from 1) in a panel whose label is `label`.
Element Mark(const std::string& panel, const std::string& label, std::size_t step, double value) {
  const std::string title = "<title>step " + std::to_string(step) + ", " + label + ": ";
  const std::size_t at = panel.find(title);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no mark for step " << step << " of " << label << " (" << value << ")";
    return {};
  }
  return ElementAt(panel, panel.rfind('<', at - 1));
}

// The y of each zero line in a panel: a solid grey line across it.
std::vector<double> ZeroLines(const std::string& panel) {
  std::vector<double> ys;
  for (std::size_t at = panel.find("<line "); at != std::string::npos; at = panel.find("<line ", at + 1)) {
    const Element line = ElementAt(panel, at);
    if (line.attributes.at("stroke") == "#888888" && line.attributes.count("stroke-dasharray") == 0 &&
        line.attributes.at("y1") == line.attributes.at("y2"))
      ys.push_back(line.Number("y1"));
  }
  return ys;
}

class Plots : public testing::Test {
 protected:
  // V2: small, huge, zeros of both signs and the least subnormal; V3: 1 to 8,
  // a linear scale that does not reach 0; V4: 0 throughout.
  static constexpr double kValues[] = {1, 2, 3, 1e308, -0.0, 0.0, 0x1p-1074, -2};

  static void SetUpTestSuite() {
    std::string input = "V2,V3,V4\n";
    for (std::size_t i = 0; i < std::size(kValues); ++i) {
      char text[64];
      std::snprintf(text, sizeof text, "%a,%zu,0\n", kValues[i], i + 1);
      input += text;
    }
    std::ofstream(WorkFolder() / "values.csv", std::ios::binary) << input;
    for (const char* name : {"first.svg", "second.svg"}) {
      const Result run = Blockhost("run remainder_r2.so --input " + (WorkFolder() / "values.csv").string() +
                                   " --plot " + (WorkFolder() / name).string());
      ASSERT_EQ(run.status, 0) << run.err;
    }
    svg_ = ReadFile(WorkFolder() / "first.svg");
    panels_ = Panels(svg_);
  }
  static void TearDownTestSuite() { fs::remove_all(WorkFolder()); }

  static std::string svg_;
  static std::map<std::string, std::string> panels_;
};
std::string Plots::svg_;
std::map<std::string, std::string> Plots::panels_;

TEST_F(Plots, ThePanelOfManyOrdersOfMagnitudeKeepsEveryValueApartAndSaysItsScale) {
  const std::string& panel = panels_["V2 value"];
  ASSERT_FALSE(panel.empty()) << svg_;
  EXPECT_NE(panel.find("symmetric log scale"), std::string::npos);
  for (const char* linear : {"V3 deduction1", "V4 deduction2"})
    EXPECT_EQ(panels_[linear].find("symmetric log scale"), std::string::npos) << linear;
  std::vector<double> y;
  for (std::size_t i = 0; i < std::size(kValues); ++i) y.push_back(Mark(panel, "V2 value", i + 1, kValues[i]).Y());
  // A greater value higher up (a smaller y), each at least a mark's size
  // from the next: -2 < 0 < the least subnormal < 1 < 2 < 3 < 1e308.
  for (const auto& [lower, higher] : std::vector<std::pair<int, int>>{{7, 5}, {5, 6}, {6, 0}, {0, 1}, {1, 2}, {2, 3}})
    EXPECT_GE(y[std::size_t(lower)] - y[std::size_t(higher)], 4.0)
        << kValues[lower] << " at " << y[std::size_t(lower)] << ", " << kValues[higher] << " at "
        << y[std::size_t(higher)];
}

TEST_F(Plots, MinusZeroHasAMarkOfItsOwnBesidePlusZero) {
  const std::string& panel = panels_["V2 value"];
  const Element minus = Mark(panel, "V2 value", 5, -0.0), plus = Mark(panel, "V2 value", 6, 0.0);
  EXPECT_EQ(plus.name, "circle");
  EXPECT_EQ(minus.name, "rect");
  EXPECT_GT(minus.Number("width"), 2 * minus.Number("height")) << "a bar, a minus sign";
  EXPECT_NEAR(minus.Y(), plus.Y(), 0.11) << "both at 0";
  EXPECT_NE(panel.find("<title>step 5, V2 value: -0 (-0x0p+0)</title>"), std::string::npos);
  EXPECT_NE(svg_.find(">-0</text>"), std::string::npos) << "the legend names the mark";
}

TEST_F(Plots, EveryPanelWhereZeroIsInRangeHasItsZeroLine) {
  // V2 and V4 hold 0, V5 goes through it; V3 runs from 1 to 8 alone.
  const std::vector<double> v2 = ZeroLines(panels_["V2 value"]), v4 = ZeroLines(panels_["V4 deduction2"]);
  ASSERT_EQ(v2.size(), 1u);
  EXPECT_NEAR(v2[0], Mark(panels_["V2 value"], "V2 value", 6, 0.0).Y(), 0.11);
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_NEAR(v4[0], Mark(panels_["V4 deduction2"], "V4 deduction2", 1, 0.0).Y(), 0.11);
  EXPECT_EQ(ZeroLines(panels_["V5 remainder"]).size(), 1u);
  EXPECT_TRUE(ZeroLines(panels_["V3 deduction1"]).empty());
  // A linear panel stays linear: 1 to 8 evenly spaced.
  std::vector<double> y;
  for (std::size_t step = 1; step <= 8; ++step)
    y.push_back(Mark(panels_["V3 deduction1"], "V3 deduction1", step, double(step)).Y());
  for (std::size_t i = 2; i < y.size(); ++i) EXPECT_NEAR(y[i] - y[i - 1], y[1] - y[0], 0.21);
}

TEST_F(Plots, TheSameRunGivesTheSameBytesAndWellFormedSvg) {
  EXPECT_EQ(svg_, ReadFile(WorkFolder() / "second.svg"));
  const Result xml = Execute({"xmllint", "--noout", (WorkFolder() / "first.svg").string()});
  EXPECT_EQ(xml.status, 0) << xml.err;
}

}  // namespace
}  // namespace vexb::test
