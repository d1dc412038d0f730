// vexb_add_plugin as a plug-in project calls it: the project of
// tests/plugin_refusals/, which builds this checkout as a subproject and
// makes one call, configured once per case. A right call configures and
// records its row in deliverables.tsv (the header found in the calling
// folder before the SDK's models, the signature as the compiler reads it,
// however the header spells it); a wrong one stops the configure with its
// message. Only CMake runs; nothing is built.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "execute.h"

namespace vexb::test {
namespace {

namespace fs = std::filesystem;

const fs::path kProject = fs::path(VEXB_SOURCE_DIR) / "tests" / "plugin_refusals";
const fs::path kWork = VEXB_WORK_DIR;
const std::string kRemainder = "MODEL vexb::models::Remainder HEADER remainder.h";

struct Case {
  std::string call;  // vexb_add_plugin's arguments
  bool configures;   // else the configure stops
  // What the manifest row holds where it configures, else what the message
  // says: parts of it, in order.
  std::vector<std::string> says;
};

const Case kCases[] = {
    {"p " + kRemainder + " REVISION 2",
     true,
     {"\np\tvexb::models::Remainder\t2\t{SSDDDD}\t0.0.0\tsignal0:signal,signal1:signal,value:input,"
      "deduction1:input,deduction2:input,remainder:output\n"}},
    {"p MODEL local::Balance HEADER balance.h REVISION 1", true, {"\np\tlocal::Balance\t1\t{SSD}\t0.0.0\t"}},
    {"p " + kRemainder + " REVISION 2 COLOR red", false, {"vexb_add_plugin(p): unknown argument(s) COLOR red"}},
    {"p MODEL vexb::models::Remainder REVISION 2", false, {"no HEADER given"}},
    {"p MODEL vexb::models::Remainder HEADER REVISION 2", false, {"HEADER without a value"}},
    {"p " + kRemainder, false, {"no REVISION given"}},
    {"p " + kRemainder + " REVISION 3", false, {"REVISION 3: the framework has revisions 1, 2"}},
    {"p MODEL local::Balance HEADER missing.h REVISION 1", false, {"HEADER missing.h is found neither in"}},
    {"p MODEL local::Braced HEADER braced.h REVISION 2", true, {"\np\tlocal::Braced\t2\t{SSDD}\t0.0.0\t"}},
    {"p MODEL local::Named HEADER named.h REVISION 2", true, {"\np\tlocal::Named\t2\t{SSDDS}\t0.0.0\t"}},
    {"p MODEL local::Helped HEADER helped.h REVISION 2", true, {"\np\tlocal::Helped\t2\t{SSDDD}\t0.0.0\t"}},
    {"p MODEL local::Plain HEADER plain.h REVISION 1", false, {"plain.h states no signature for Plain"}},
    {"p MODEL local::Differs HEADER differs.h REVISION 1",
     false,
     {"differs.h states the signature \"{SSD}\" for Differs, which is not the signature of its variables"}},
    {"p MODEL local::Twice HEADER twice.h REVISION 1",
     false,
     {"declaration of Twice's variables in ", "twice.h does not compile", "two variables have the same name"}},
    {"p MODEL local::Broken HEADER broken.h REVISION 1", false, {"broken.h does not compile"}},
    {"p MODEL local::Bad HEADER bad.h REVISION 1", false, {"bad.h states the signature \"{SSX}\""}},
    {"p MODEL vexb::models::Nothing HEADER remainder.h REVISION 1",
     false,
     {"remainder.h declares no struct or class Nothing"}},
    {kRemainder + " REVISION 2", false, {"vexb_add_plugin: no plug-in name"}},
};

void PrintTo(const Case& c, std::ostream* out) { *out << "vexb_add_plugin(" << c.call << ")"; }

class PluginRefusals : public testing::TestWithParam<Case> {
 protected:
  // One build folder for every case, configured again each time: the
  // checkout's configure is done once.
  static void SetUpTestSuite() { fs::remove_all(kWork); }
};

TEST_P(PluginRefusals, ConfigureSaysWhatTheCaseExpects) {
  const Case& c = GetParam();
  const fs::path build = kWork / "build";
  fs::create_directories(build);
  std::ofstream(build / "call.cmake") << "vexb_add_plugin(" << c.call << ")\n";
  fs::remove(build / "deliverables.tsv");
  const Result configured = Execute({VEXB_CMAKE, "-G", VEXB_GENERATOR, "-S", kProject.string(), "-B", build.string(),
                                     std::string("-DVEXB_CHECKOUT=") + VEXB_SOURCE_DIR});
  const std::string seen = configured.status == 0 ? ReadFile(build / "deliverables.tsv") : OneLine(configured.err);
  EXPECT_EQ(configured.status == 0, c.configures) << seen;
  std::size_t at = 0;
  for (const std::string& part : c.says) {
    const std::size_t found = seen.find(part, at);
    EXPECT_NE(found, std::string::npos) << "expected, in order: " << part << "\nin:\n" << seen;
    if (found != std::string::npos) at = found + part.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, PluginRefusals, testing::ValuesIn(kCases));

}  // namespace
}  // namespace vexb::test
