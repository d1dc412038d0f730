// A plug-in project as its author writes it: a small project that takes the
// SDK from this checkout as an installed package gives it (Plugins.cmake, and
// vexb_sdk naming this build's blockhost) and calls vexb_add_plugin,
// configured and built by the test with this build's compiler, its tests run
// by ctest. Its models are the headers of tests/projects/, each with its
// fault marked on its line ("// fault"):
// - a held output is described as such in the manifest and in the file,
//   where blockhost reads it;
// - model code is compiled with the warnings that find its faults, each at
//   the model's own file and line; a value used uninitialised for certain
//   stops the build;
// - a variable the declaration does not hold stops the configure with a
//   message that names the model and its header first, then the line;
// - REFERENCES holds check_<name> to the plug-in's reference run in the
//   folder, and a folder without one stops the configure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "blockhost_run.h"
#include "test_files.h"

namespace vexb::test {
namespace {

namespace fs = std::filesystem;

const fs::path kHeaders = fs::path(VEXB_SOURCE_DIR) / "tests" / "projects";
const fs::path kProject = fs::path(VEXB_WORK_DIR) / "project";
const fs::path kBuild = fs::path(VEXB_WORK_DIR) / "build";

// The lines of a header of tests/projects/ marked "// fault", from 1.
std::vector<int> FaultLines(const std::string& header) {
  std::istringstream text(ReadFile(kHeaders / header));
  std::vector<int> lines;
  int number = 1;
  for (std::string line; std::getline(text, line); ++number)
    if (line.find("// fault") != std::string::npos) lines.push_back(number);
  return lines;
}

// "<project>/<header>:<line>:", where the compiler names a line of the
// model's own header.
std::string At(const std::string& header, int line) {
  return (kProject / header).string() + ":" + std::to_string(line) + ":";
}

class PluginProject : public testing::Test {
 protected:
  // The project: the SDK, then call.cmake, which each test writes; the
  // headers beside it.
  static void SetUpTestSuite() {
    fs::remove_all(VEXB_WORK_DIR);
    const std::string source = VEXB_SOURCE_DIR;
    WriteFile(kProject / "CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.25)\n"
              "project(authors LANGUAGES CXX)\n"
              "include(" +
                  source +
                  "/cmake/Plugins.cmake)\n"
                  "add_executable(built_blockhost IMPORTED)\n"
                  "set_target_properties(built_blockhost PROPERTIES IMPORTED_LOCATION " +
                  ProgramFolder() +
                  "blockhost)\n"
                  "vexb_sdk(HEADERS " +
                  source + "/include MODELS " + source + "/models SOURCES " + source + "/framework EXPORTS_MAP " +
                  source +
                  "/plugins/exports.map BLOCKHOST built_blockhost)\n"
                  "include(call.cmake)\n");
    for (const fs::directory_entry& header : fs::directory_iterator(kHeaders))
      fs::copy_file(header.path(), kProject / header.path().filename());
  }

  // Configures the project with `calls` as its call.cmake.
  static Result Configure(const std::string& calls) {
    WriteFile(kProject / "call.cmake", calls);
    fs::remove(kBuild / "deliverables.tsv");
    return Execute({VEXB_CMAKE, "-G", VEXB_GENERATOR, "-S", kProject.string(), "-B", kBuild.string(),
                    "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_COMPILER=" VEXB_CXX});
  }

  static Result Build(const std::string& target) {
    return Execute({VEXB_CMAKE, "--build", kBuild.string(), "--target", target});
  }

  // The line of the build's output that starts with `at`; empty when none
  // does.
  static std::string LineAt(const std::string& out, const std::string& at) {
    for (std::size_t start = 0; start < out.size();) {
      const std::size_t end = std::min(out.find('\n', start), out.size());
      if (out.compare(start, at.size(), at) == 0) return out.substr(start, end - start);
      start = end + 1;
    }
    return "";
  }

  // The message of a configure that stopped: what follows "CMake Error
  // at ...:", in one line, and its first paragraph alone (CMake puts a blank
  // line after the message's first line of text).
  static std::pair<std::string, std::string> Message(const Result& configured) {
    const std::string& err = configured.err;
    const std::size_t start = err.find("(message):\n");
    if (start == std::string::npos) return {"", OneLine(err)};
    const std::string message = err.substr(start + 11);
    return {OneLine(message.substr(0, message.find("\n\n"))), OneLine(message)};
  }
};

// A held output travels from the model's list to the manifest and into the
// plug-in's file, where blockhost reads and shows it; the roles check lets
// it change.
TEST_F(PluginProject, HeldOutputIsDescribedAndShown) {
  const Result configured =
      Configure("vexb_add_plugin(keeps_peak MODEL example::KeepsPeak HEADER keeps_peak.h REVISION 2)\n");
  ASSERT_EQ(configured.status, 0) << configured.err;
  EXPECT_NE(ReadFile(kBuild / "deliverables.tsv").find("\tsignal0:signal,signal1:signal,value:input,peak:held\n"),
            std::string::npos);
  const Result built = Build("keeps_peak");
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  const std::string plugin = (kBuild / "keeps_peak.so").string();

  const Result shape = Blockhost("shape " + plugin);
  EXPECT_EQ(shape.status, 0) << shape.err;
  EXPECT_NE(shape.out.find("{SSDD}\nexample::KeepsPeak\n"), std::string::npos) << shape.out;
  EXPECT_NE(shape.out.find("\n  V3   held          peak\n"), std::string::npos) << shape.out;
  const Result inspect = Blockhost("inspect --format json " + plugin);
  const nlohmann::json variables =
      nlohmann::json::parse(inspect.out)["plugins"][0]["image"]["description"]["variables"];
  ASSERT_EQ(variables.size(), 4u) << inspect.out;
  EXPECT_EQ(variables[3], (nlohmann::json{{"name", "peak"}, {"role", "held"}}));

  const Result roles = Blockhost("check " + plugin + " --only roles");
  EXPECT_EQ(roles.status, 0) << roles.out << roles.err;
  EXPECT_NE(roles.out.find("PASS  roles"), std::string::npos) << roles.out;
}

// Each model's fault, as the build of its plug-in reports it: an error that
// stops the build or a warning, at the model's own file and line.
TEST_F(PluginProject, ModelCodeIsBuiltWithTheWarningsThatFindItsFaults) {
  const bool clang = std::string(VEXB_CXX_ID) == "Clang";
  struct Case {
    const char* target;
    const char* model;
    bool builds;
    std::vector<std::string> said;  // what the compiler says at each fault line of the header, in order
    const char* also;               // and anywhere in its output
  };
  const Case cases[] = {
      {"reads_uninitialised", "ReadsUninitialised", false, {"error: "}, "uninitialized"},
      // clang knows it from the code as written and says so at the branch
      // that leaves the local unset; GCC, after inlining, says "may be used
      // uninitialized" at the framework's accessor, with a warning, both
      // with a note at the model's line that declares the local.
      {"sometimes_uninitialised", "SometimesUninitialised", !clang, {"note: "}, "uninitialized"},
      {"leaves_unused", "LeavesUnused", true, {"warning: unused parameter", "warning: unused variable"}, ""},
  };
  std::string calls;
  for (const Case& c : cases)
    calls += std::string("vexb_add_plugin(") + c.target + " MODEL example::" + c.model + " HEADER " + c.target +
             ".h REVISION 1)\n";
  const Result configured = Configure(calls);
  ASSERT_EQ(configured.status, 0) << configured.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Result built = Build(c.target);
    EXPECT_EQ(built.status == 0, c.builds) << built.out;
    const std::string header = std::string(c.target) + ".h";
    const std::vector<int> faults = FaultLines(header);
    ASSERT_EQ(faults.size(), c.said.size());
    for (std::size_t i = 0; i < faults.size(); ++i) {
      const std::string line = LineAt(built.out, At(header, faults[i]));
      EXPECT_NE(line.find(c.said[i]), std::string::npos) << At(header, faults[i]) << "\nin\n" << built.out;
    }
    EXPECT_NE(built.out.find(c.also), std::string::npos) << built.out;
  }
}

// A variable that the declaration does not hold, used by number or by name:
// the configure stops, its message's first line names the model and its
// header, and the model's line comes with the framework's reason.
TEST_F(PluginProject, AVariableTheDeclarationDoesNotHoldIsNamedAtTheModelsLine) {
  struct Case {
    const char* header;
    const char* model;
    const char* reason;
  };
  for (const Case& c : {Case{"one_short.h", "example::OneShort", "the block has no such variable"},
                        Case{"one_name_short.h", "example::OneNameShort", "the block has no variable of that name"}}) {
    SCOPED_TRACE(c.header);
    const Result configured =
        Configure(std::string("vexb_add_plugin(p MODEL ") + c.model + " HEADER " + c.header + " REVISION 2)\n");
    EXPECT_NE(configured.status, 0);
    const auto [first, message] = Message(configured);
    EXPECT_EQ(first, std::string("vexb_add_plugin(p): ") + c.model + ": " + (kProject / c.header).string() +
                         " does not compile:");
    EXPECT_NE(message.find(At(c.header, FaultLines(c.header).at(0))), std::string::npos) << message;
    EXPECT_NE(message.find("required from here"), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

// REFERENCES: check_<name> passes where the plug-in agrees with the run in
// the folder, found there or in its subfolder of the plug-in's name, and
// fails where one cell differs; a folder that does not hold the plug-in's
// run stops the configure.
TEST_F(PluginProject, ReferencesHoldTheCheckToTheFolderOrStopTheConfigure) {
  const std::string remainder = "MODEL vexb::models::Remainder HEADER remainder.h REVISION 2";
  // V5 = V2 - V3 - V4.
  const std::string inputs = "V2,V3,V4\n1,0.5,0\n-0,0,0\n";
  const std::string run = "step,V0,V1,V2,V3,V4,V5\n1,0,0,1,0.5,0,0.5\n2,0,0,-0,0,0,-0\n";
  WriteFile(kProject / "flat" / "remainder.input.csv", inputs);
  WriteFile(kProject / "flat" / "remainder.csv", run);
  WriteFile(kProject / "nested" / "remainder_r2" / "remainder_r2.input.csv", inputs);
  WriteFile(kProject / "nested" / "remainder_r2" / "remainder_r2.csv", run);
  WriteFile(kProject / "wrong" / "remainder.input.csv", inputs);
  WriteFile(kProject / "wrong" / "remainder.csv", "step,V0,V1,V2,V3,V4,V5\n1,0,0,1,0.5,0,0.5\n2,0,0,-0,0,0,0\n");
  fs::create_directories(kProject / "empty");
  struct Case {
    const char* references;
    const char* message;  // empty: the configure passes
    bool passes;          // and check_remainder_r2 passes
  };
  const Case cases[] = {
      {"flat", "", true},
      {"nested", "", true},
      {"wrong", "", false},  // step 2 gives -0, not 0
      {"empty",
       "holds no reference run for remainder_r2: remainder_r2.input.csv and remainder_r2.csv, or "
       "remainder.input.csv and remainder.csv, in the folder or in its subfolder of that name",
       false},
      {"missing", ": no such folder", false},
      {"", "REFERENCES without a value", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.references);
    const Result configured =
        Configure("vexb_add_plugin(remainder_r2 " + remainder + " REFERENCES " + c.references + ")\n");
    if (*c.message != '\0') {
      EXPECT_NE(configured.status, 0);
      const std::string message = Message(configured).second;
      const std::string folder = *c.references != '\0' ? (kProject / c.references).string() : "";
      EXPECT_NE(message.find("vexb_add_plugin(remainder_r2): REFERENCES " + folder), std::string::npos) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      continue;
    }
    ASSERT_EQ(configured.status, 0) << configured.err;
    ASSERT_EQ(Build("remainder_r2").status, 0);
    const Result checked = Execute({VEXB_CTEST, "--test-dir", kBuild.string(), "-R", "^check_remainder_r2$", "-V"});
    EXPECT_EQ(checked.status == 0, c.passes) << checked.out;
    EXPECT_NE(checked.out.find("\"--references\" \"" + (kProject / c.references).string() + "\""), std::string::npos)
        << checked.out;
    EXPECT_NE(checked.out.find(c.passes ? "PASS  reference         2 steps as in remainder" : "FAIL  reference"),
              std::string::npos)
        << checked.out;
  }
  // Without REFERENCES, no reference run is looked for.
  ASSERT_EQ(Configure("vexb_add_plugin(remainder_r2 " + remainder + ")\n").status, 0);
  const Result checked = Execute({VEXB_CTEST, "--test-dir", kBuild.string(), "-R", "^check_remainder_r2$", "-V"});
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_NE(checked.out.find("SKIP  reference         no --references folder given"), std::string::npos) << checked.out;
}

}  // namespace
}  // namespace vexb::test
