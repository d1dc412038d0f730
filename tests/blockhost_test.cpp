// blockhost as its users run it: the program started with arguments, its
// standard output, standard error and exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "blockhost_run.h"
#include "deliverables.h"
#include "image_builder.h"
#include "misbehaving_plugins.h"
#include "plugin_library.h"
#include "test_block.h"
#include "core/values.h"
#include "core/text.h"

namespace vexb::test {
namespace {

namespace fs = std::filesystem;

// A folder of its own for the test's files and blockhost's output.
const fs::path& WorkFolder() {
  static const fs::path folder = [] {
    fs::path path = fs::temp_directory_path() / ("blockhost_test_" + std::to_string(getpid()));
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

fs::path WriteFile(const std::string& name, const std::string& text) {
  const fs::path path = WorkFolder() / name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The repository's models, a folder each, which holds the model's reference
// run: NAME/NAME.input.csv and NAME/NAME.csv.
const std::string kModels = VEXB_MODELS_DIR;

std::string AllDeliverables() {
  std::string files;
  for (const Deliverable& d : kDeliverables) files += std::string(" ") + d.file;
  return files;
}

using blockhost::Split;

// Whether a program of that name is on PATH.
bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const std::string& folder : Split(path != nullptr ? path : "", ':')) {
    std::error_code error;
    if (!folder.empty() && fs::exists(fs::path(folder) / name, error)) return true;
  }
  return false;
}

// This build's platform, for the expectations that depend on it; how a
// null write in a plug-in ends the process that runs it in-process.
#if defined(VEXB_SANITIZED)
const TestPlatform kNative{false, false, true};
constexpr int kNullWriteInProcess = 1;
#else
const TestPlatform kNative{false, false, false};
constexpr int kNullWriteInProcess = -1;
#endif

// The kind of this build's own plug-ins, as a refusal names it.
const std::string kOwnKind =
    sizeof(void*) == 8 ? "an x86-64 ELF64 shared object (64-bit Linux)" : "an i386 ELF32 shared object (32-bit Linux)";

TEST(Blockhost, ErrorsHaveTheirOwnStatusAndOneLine) {
  const std::string not_a_library = WriteFile("garbage.so", "not a library\n").string();
  const std::string unknown_column = WriteFile("unknown.csv", "V2,V9\n1,2\n").string();
  const std::string signal_column = WriteFile("signal.csv", "V2,V0\n1,2\n").string();
  const std::string repeated_column = WriteFile("repeated.csv", "V2,V2\n1,2\n").string();
  const std::string unknown_name = WriteFile("name.csv", "value,nosuch\n1,2\n").string();
  const std::string wrong_name =
      WriteFile("wrong_name.csv", "step,signal0,signal1,value,nosuch,V4,V5\n1,0,0,1,2,3,4\n").string();
  const std::string cell_count = WriteFile("cells.csv", "V2,V3\n1,2\n\n1,2,3\n").string();
  const std::string bad_number = WriteFile("number.csv", "V2,V3\r\n1,2\r\n3,4\r\n5,x7\r\n").string();
  // Blanks around a cell are no part of it; blanks inside one are.
  const std::string blank_inside = WriteFile("blank.csv", " V2 , V3\n 1 ,\t2 \n3 4,5\n").string();
  struct Case {
    std::string arguments;
    int status;
    std::string message;
  };
  const std::string empty_folder = (WorkFolder() / "empty").string();
  fs::create_directories(empty_folder);
  const std::string wrong_header = WriteFile("header.csv", "step,V0,V1,V2,V3,V4\n1,0,0,1,2,3\n").string();
  // Corpus files that are not what `fuzz --corpus` writes.
  const std::string run = "plugin remainder_r2\nseed 1\nblocks 4\ncalls 64\n";
  const auto corpus = [&](const std::string& name, const std::string& text) {
    return "fuzz remainder_r2.so --replay " + WriteFile(name, text).string();
  };
  const std::string header = "blockhost fuzz corpus 1\n";
  const Case cases[] = {
      {"", 2, "A subcommand is required"},
      {"launch remainder_r2.so", 2, "unknown command launch"},
      {"run", 2, "PLUGIN is required"},
      {"check", 2, "no PLUGIN given"},
      {"run remainder_r2.so --steps two", 2, "'two' is not a count"},
      {"run remainder_r2.so --steps -1", 2, "'-1' is not a count"},
      {"run remainder_r2.so --steps 2 --input x.csv", 2, "--input excludes --steps"},
      {"run remainder_r2.so --format xml", 2, "--format: xml not in"},
      {"run remainder_r2.so --bogus 1", 2, "--bogus"},
      {"shape remainder_r2.so --signature {SSDDDD}", 2, "--signature"},
      {"run remainder_r2.so --set V2", 2, "not Vk=VALUE"},
      {"run remainder_r2.so --signature '{SSX}'", 2, "not '{', S and D letters"},
      {"run remainder_r2.so --tolerance 0.1", 2, "--tolerance requires --reference"},
      {"run remainder_r2.so --max-differences 3", 2, "--max-differences requires --reference"},
      {"run remainder_r2.so --plot /nonexistent/p.svg", 2, "/nonexistent/p.svg: cannot be written"},
      {"check remainder_r2.so --only storage,nothing", 2, "--only: nothing not in"},
      {"check remainder_r2.so --format yaml", 2, "--format: yaml not in"},
      {"check " + empty_folder, 12, "a folder with no .dll or .so files"},
      {"check remainder_r2.so --only storage --skip storage", 12, "leave no check to run"},
      {"check remainder_r2.so --timeout 0", 2, "'0' is not a number of seconds"},
      {"check remainder_r2.so -j 0", 2, "-j"},
      {"run test-plugins/quits.so", 13,
       "ended the process itself with status 0 during Calculate, in step 1: Calculate with V2 = 0 (0x0p+0), V3 = 0 "
       "(0x0p+0), V4 = 0 (0x0p+0), V5 = 0 (0x0p+0) (while it ran)"},
      {"run test-plugins/hangs.so --timeout 0.5", 13, "did not finish within 0.5 s"},
      {"shape remainder_r2.so --worker-command /bin/false", 14, "the worker process did not start"},
      {"shape remainder_r2.so --worker-command no-such-loader", 14, "no-such-loader: command not found"},
      {"shape test-plugins/crashes_at_load.so", 13, "crashes_at_load.so: " + kNative.crash()},
      {"shape missing.so", 3, "missing.so: no such file"},
      {"shape " + not_a_library, 4, "cannot be loaded"},
      {"run test-plugins/no_entry_point.so", 5, "exports no vexbcppBlockEntryPoint"},
      {"run remainder_r2.so --signature '{SSDDDDD}'", 6, "refuses the signature {SSDDDDD}"},
      {"run remainder_r2.so --set V2=1.5x", 7, "'1.5x' is not a number"},
      {"run remainder_r2.so --set V2=", 7, "'' is not a number"},
      {"run remainder_r2.so --set V2=1e999", 7, "'1e999' is not a number"},
      {"run remainder_r2.so --set V6=1", 8, "V6: the block has V0 to V5"},
      {"run remainder_r2.so --set X2=1", 8,
       "X2: the block has V0 to V5, named signal0, signal1, value, deduction1, deduction2, remainder"},
      {"run remainder_r2.so --set V1=1", 8, "V1: a signal"},
      {"run remainder_r2.so --set signal0=1", 8, "signal0: a signal"},
      {"run remainder_r2.so --input " + unknown_name, 9, "name.csv:1: column nosuch: the block has V0 to V5, named "},
      {"run remainder_r2.so --reference " + wrong_name, 9, "wrong_name.csv:1: column nosuch: the block has V0 to V5"},
      {"run test-plugins/blend_hangs.so --set w=inf --set a=1 --timeout 0.5", 13,
       "did not finish within 0.5 s; blockhost stopped it (--timeout), in step 1: Calculate with a = 1 (0x1p+0), b = 0 "
       "(0x0p+0), w = inf, lo = 0 (0x0p+0), hi = 0 (0x0p+0)"},
      {"run remainder_r2.so --input missing.csv", 9, "missing.csv: cannot be read"},
      {"run remainder_r2.so --input " + unknown_column, 9, "unknown.csv:1: column V9"},
      {"run remainder_r2.so --input " + signal_column, 9, "signal.csv:1: column V0: a signal"},
      {"run remainder_r2.so --input " + repeated_column, 9, "repeated.csv:1: column V2 repeated"},
      {"run remainder_r2.so --input " + cell_count, 9, "cells.csv:4: 3 cells, the header has 2"},
      {"run remainder_r2.so --input " + bad_number, 9, "number.csv:4: cell 2 (V3): 'x7'"},
      {"run remainder_r2.so --input " + blank_inside, 9, "blank.csv:3: cell 1 (V2): '3 4'"},
      {"run remainder_r2.so --reference missing.csv", 9, "missing.csv: cannot be read"},
      {"run remainder_r2.so --reference " + wrong_header, 9, "header.csv:1: the header must be step,V0,...,V5"},
      {corpus("empty.txt", ""), 9, "empty.txt: empty, not a blockhost fuzz corpus file"},
      {corpus("other.txt", "seed 1\n"), 9, "other.txt:1: not a blockhost fuzz corpus file"},
      {corpus("version.txt", "# kept\nblockhost fuzz corpus 2\n"), 9,
       "version.txt:2: version '2', this blockhost reads"},
      {corpus("no_steps.txt", header + run), 9, "no_steps.txt: no steps line"},
      {corpus("no_seed.txt", header + "plugin x\nblocks 4\ncalls 64\nsteps 1\n"), 9, "no_seed.txt: no seed line"},
      {corpus("negative.txt", header + "seed -1\n"), 9, "negative.txt:2: seed '-1' is not a count"},
      {corpus("huge.txt", header + "seed 99999999999999999999\n"), 9, "huge.txt:2: seed '99999999999999999999' is too"},
      {corpus("twice.txt", header + run + "seed 2\n"), 9, "twice.txt:6: seed given twice"},
      {corpus("blocks.txt", header + "blocks 65\n"), 9, "blocks.txt:2: blocks 65 is more than 64"},
      {corpus("zero.txt", header + run + "steps 0 1\n"), 9, "zero.txt:6: step 0: the first step is 1"},
      {corpus("order.txt", header + run + "steps 3 2\n"), 9, "order.txt:6: steps not in increasing order"},
      {corpus("past.txt", header + run + "steps 1 900\n"), 9, "past.txt: step 900: the run of seed 1 has "},
      {corpus("unknown.txt", header + run + "colour red\n"), 9, "unknown.txt:6: unknown line 'colour'"},
      {corpus("shape.txt", header + run + "steps 1\nsignature {SSX}\n"), 9, "shape.txt:7: signature '{SSX}' is not"},
      {corpus("rule.txt", header + run + "steps 1\nrule colours\n"), 9,
       "rule.txt:7: rule 'colours' is no rule's id nor a worker's ending"},
      {"fuzz remainder_r2.so --replay missing.txt", 2, "--replay: File does not exist"},
      {"fuzz remainder_r2.so -j 0", 2, "-j"},
      {"inspect", 2, "PLUGIN is required"},
      {"inspect remainder_r2.so --machine arm", 2, "--machine: arm not in"},
      {"inspect remainder_r2.so --manifest missing.tsv", 9, "missing.tsv: cannot be read"},
      {"inspect remainder_r2.so --manifest " + unknown_column, 9, "unknown.csv: line 1: no column deliverable"},
      {"inspect " + empty_folder, 12, "a folder with no .dll or .so files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result result = Blockhost(c.arguments);
    EXPECT_EQ(result.status, c.status);
    // The error is the last line of standard error, and the only one besides
    // the binding report.
    const std::vector<std::string> lines = Split(result.err, '\n');
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[lines.size() - 2].find(c.message), std::string::npos) << result.err;
    EXPECT_LE(lines.size(), 4u) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
}

TEST(Blockhost, HelpDocumentsEveryCommandAndExitStatus) {
  const Result result = Blockhost("--help");
  EXPECT_EQ(result.status, 0);
  for (const char* text : {"shape PLUGIN",
                           "run PLUGIN",
                           "check PLUGIN",
                           "fuzz PLUGIN",
                           "inspect PLUGIN",
                           "--manifest FILE.tsv",
                           "--machine i386|x86-64",
                           "--trace",
                           "--reference",
                           "--max-differences N",
                           "--plot FILE.svg",
                           "--html FILE",
                           "--format table|csv|json",
                           "--only",
                           "--format text|json",
                           "--in-process",
                           "DBL_MAX",
                           "  10 Init",
                           "  11 run",
                           "--timeout SECONDS",
                           "--junit FILE",
                           "-j N",
                           "  12 check",
                           "  13 run",
                           "  14 no worker",
                           "  15 run"})
    EXPECT_NE(result.out.find(text), std::string::npos) << text;
  EXPECT_EQ(Blockhost("--version").out, std::string("blockhost ") + VEXB_VERSION + "\n");
}

// inspect reads each deliverable's file as it is, without loading it: the
// entry point its only export, the C and C++ runtimes all it needs, and the
// block of service names of its revision.
TEST(BlockhostInspect, PassesEveryDeliverableAndReadsItsRevision) {
  const Result result = Blockhost("inspect" + AllDeliverables() + " --format json");
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  ASSERT_EQ(report["plugins"].size(), std::size(kDeliverables));
  const std::vector<std::string> facts = {"format", "machine", "type", "export", "needed", "names", "description"};
  for (std::size_t i = 0; i < std::size(kDeliverables); ++i) {
    const Deliverable& d = kDeliverables[i];
    const nlohmann::json& plugin = report["plugins"][i];
    SCOPED_TRACE(d.name);
    EXPECT_EQ(plugin["plugin"], d.file);
    EXPECT_EQ(plugin["result"], "pass") << plugin.dump(2);
    std::vector<std::string> names;
    for (const nlohmann::json& fact : plugin["checks"]) names.push_back(fact["name"]);
    EXPECT_EQ(names, facts);
    const nlohmann::json& image = plugin["image"];
    EXPECT_EQ(image["format"], sizeof(void*) == 8 ? "ELF64" : "ELF32");
    EXPECT_EQ(image["machine"], sizeof(void*) == 8 ? "x86-64" : "i386");
    EXPECT_EQ(image["exports"], nlohmann::json::array({"vexbcppBlockEntryPoint"}));
    EXPECT_EQ(image["revision"], d.revision);
    EXPECT_EQ(image["service_names"], d.revision == 1 ? 534 : 545);
    // What the file says of its variables: its signature, and a role for
    // each variable, the two signals first.
    const nlohmann::json& description = image["description"];
    EXPECT_EQ(description["signature"], d.signature);
    ASSERT_EQ(description["variables"].size() + 2, std::string(d.signature).size());
    EXPECT_EQ(description["variables"][0]["role"], "signal");
    EXPECT_EQ(description["variables"][2]["role"] == "signal", false);
    EXPECT_EQ(image["bytes"], fs::file_size(fs::path(ProgramFolder()) / d.file));
  }
}

// --format tsv: the same facts, a row a file, under a header that names the
// columns (the build's PE table and the release's manifest read them so).
TEST(BlockhostInspect, WritesARowOfFactsPerFile) {
  const Result result = Blockhost("inspect" + AllDeliverables() + " test-plugins/no_entry_point.so --format tsv");
  EXPECT_EQ(result.status, 1) << result.err;  // no_entry_point fails its export
  std::vector<std::string> lines = Split(result.out, '\n');
  ASSERT_EQ(lines.size(), std::size(kDeliverables) + 3) << result.out;  // header, rows, the end's empty line
  EXPECT_EQ(lines[0],
            "deliverable\trev\tsignature\tmachine\ttype\texport\timports\tnames\tbytes\tversion\tflags\t"
            "variables");
  for (std::size_t i = 0; i < std::size(kDeliverables); ++i) {
    const Deliverable& d = kDeliverables[i];
    const std::vector<std::string> cells = Split(lines[i + 1], '\t');
    ASSERT_EQ(cells.size(), 12u) << lines[i + 1];
    EXPECT_EQ(cells[0], d.name);
    EXPECT_EQ(cells[1], std::to_string(d.revision));
    EXPECT_EQ(cells[2], d.signature);
    EXPECT_EQ(cells[3], sizeof(void*) == 8 ? "x86-64 ELF64" : "i386 ELF32");
    EXPECT_EQ(cells[5], "vexbcppBlockEntryPoint");
    EXPECT_EQ(cells[7], d.revision == 1 ? "534" : "545");
    EXPECT_EQ(cells[8], std::to_string(fs::file_size(fs::path(ProgramFolder()) / d.file)));
    // A name:role per variable, by commas.
    EXPECT_EQ(std::size_t(std::count(cells[11].begin(), cells[11].end(), ':')), std::string(d.signature).size() - 2)
        << cells[11];
  }
  const std::vector<std::string> unread = Split(lines[std::size(kDeliverables) + 1], '\t');
  EXPECT_EQ(unread[0], "no_entry_point");
  EXPECT_EQ(unread[2], "?");  // no description
}

// Windows DLLs read natively, 32-bit and 64-bit alike: the tiny DLLs of the
// image fuzzer's seeds, which hold an export, an import, a version resource
// and the first three service names (and so are no plug-ins).
TEST(BlockhostInspect, ReadsWindowsDllsOfBothWidths) {
  struct Case {
    const char* file;
    const char* format;
    const char* machine;
    std::vector<std::string> characteristics;
    std::vector<std::string> flags;
  };
  const Case cases[] = {
      {"pe_i686.dll", "PE32", "i386", {"image", "32-bit", "DLL"}, {"ASLR", "NX"}},
      {"pe_x86_64.dll", "PE32+", "x86-64", {"image", "DLL"}, {"ASLR", "NX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Result result = Blockhost(std::string("inspect ") + VEXB_IMAGE_CORPUS_DIR + "/" + c.file + " --format json");
    ASSERT_EQ(result.status, 1) << result.out << result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    const nlohmann::json& image = report["plugins"][0]["image"];
    EXPECT_EQ(image["format"], c.format);
    EXPECT_EQ(image["machine"], c.machine);
    EXPECT_EQ(image["characteristics"], c.characteristics);
    EXPECT_EQ(image["dll_characteristics"], c.flags);
    EXPECT_EQ(image["exports"], nlohmann::json::array({"vexbcppBlockEntryPoint"}));
    EXPECT_EQ(image["imports"], nlohmann::json::parse(R"([{"dll": "KERNEL32.dll", "functions": 2}])"));
    EXPECT_EQ(image["service_names"], 3);
    EXPECT_EQ(image["version"]["file"], "1.0.0.0");
    EXPECT_EQ(image["version"]["file_type"], 2);
    EXPECT_EQ(image["version"]["strings"]["FileDescription"], "Seed block, framework revision 1");
    std::map<std::string, std::string> failed;
    for (const nlohmann::json& fact : report["plugins"][0]["checks"])
      if (fact["result"] == "fail") failed[fact["name"]] = fact["detail"];
    const std::string flags = std::string(c.format) == "PE32" ? "ASLR NX, lacks noSEH (DllCharacteristics 0x0140)" : "";
    std::map<std::string, std::string> expected = {
        {"imports", "KERNEL32.dll(2); does not import msvcrt.dll:malloc, msvcrt.dll:free"},
        {"names",
         "the block of host service names stops after row 3 (vexGetTopWindowBlock), where revision 1 "
         "has rows 1 to 534 and revision 2 rows 1 to 545"},
        {"version", "1.0.0.0: OriginalFilename \"seed.dll\" is not the file's name " + std::string(c.file)}};
    if (!flags.empty()) expected["flags"] = flags;
    EXPECT_EQ(failed, expected);
  }
}

// A file that is no plug-in's fails the facts it breaks, each with a detail
// that says why, and passes the others; cut short anywhere or not an image at
// all, it is a failed fact, never a crash.
TEST(BlockhostInspect, FailsWhatIsNoPluginFileWithTheFactItBreaks) {
  const std::string good = ReadFile(fs::path(ProgramFolder()) / "remainder_r2.so");
  // The section headers, which name the tables, are at the file's end.
  const std::size_t half = good.size() / 2;
  char half_hex[32];
  std::snprintf(half_hex, sizeof half_hex, "0x%zX", half);
  struct Case {
    std::string file;
    std::vector<std::string> failing;  // the facts that fail
    std::string detail;                // the first one's detail starts so
  };
  const Case cases[] = {
      {WriteFile("empty.so", "").string(), {"format"}, "an empty file, neither a PE nor an ELF image"},
      {WriteFile("text.so", "not a library\n").string(),
       {"format"},
       "neither a PE nor an ELF image: it starts with 6E 6F 74 20"},
      {WriteFile("cut_40.so", good.substr(0, 40)).string(),
       {"format"},
       "the ELF header at 0x28 needs 8 bytes, but the file ends at 0x28 (truncated)"},
      {WriteFile("cut_half.so", good.substr(0, half)).string(), {"format"}, "the ELF section headers at 0x"},
      {WriteFile("big_endian.so", good.substr(0, 5) + '\x02' + good.substr(6)).string(),
       {"format"},
       "not a little-endian ELF file (data encoding 2)"},
      {"test-plugins/no_entry_point.so",
       {"export", "names"},
       "1 exports [vexbcppOtherFunction] instead of vexbcppBlockEntryPoint alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Result result = Blockhost("inspect " + c.file + " --format json");
    ASSERT_EQ(result.status, 1) << result.out << result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    const nlohmann::json& plugin = report["plugins"][0];
    EXPECT_EQ(plugin["result"], "fail");
    std::vector<std::string> failing;
    for (const nlohmann::json& fact : plugin["checks"]) {
      if (fact["result"] != "fail") continue;
      if (failing.empty()) {
        EXPECT_EQ(fact["detail"].get<std::string>().rfind(c.detail, 0), 0u) << fact["detail"];
      }
      failing.push_back(fact["name"]);
    }
    EXPECT_EQ(failing, c.failing);
  }
  const Result cut = Blockhost("inspect " + (WorkFolder() / "cut_half.so").string());
  EXPECT_NE(cut.out.find(std::string("but the file ends at ") + half_hex + " (truncated)"), std::string::npos)
      << cut.out;

  // Text, JSON and JUnit of one run, with a file that is not there: status 3,
  // and the others still read.
  const fs::path junit = WorkFolder() / "inspect.xml", json = WorkFolder() / "inspect.json";
  const Result result = Blockhost("inspect remainder_r2.so missing.so test-plugins/no_entry_point.so --junit " +
                                  junit.string() + " --json " + json.string());
  EXPECT_EQ(result.status, 3);
  for (const char* line :
       {"== remainder_r2.so\nPASS  format            ELF", "\nPASS  remainder_r2.so: 7 of 7 checks passed\n",
        "\nFAIL  missing.so: not read: missing.so: no such file\n",
        "\nFAIL  export            1 exports [vexbcppOtherFunction]",
        "\nFAIL  test-plugins/no_entry_point.so: 5 of 7 checks passed", "\n1 of 3 plug-ins passed\n"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
  const nlohmann::json report = nlohmann::json::parse(ReadFile(json));
  EXPECT_EQ(report["plugins"][1]["read"], false);
  EXPECT_EQ(report["plugins"][1]["exit_status"], 3);
  EXPECT_EQ(report["failed"], 2);
  const std::string xml = ReadFile(junit);
  EXPECT_NE(xml.find("<testsuites name=\"blockhost inspect\" tests=\"15\" failures=\"2\" errors=\"1\""),
            std::string::npos)
      << xml;
}

// What a signer and a forger add to a DLL, made byte by byte: a second name
// for the entry point's entry fails the one-export fact naming both; a
// certificate table is a fact (unsigned passes), one that runs past the file
// fails; a table that cannot be read says why in its place in the JSON, not
// an empty list; a file that is no image is not read; a FIFO or a device is
// refused before a byte of it is read.
TEST(BlockhostInspect, ReadsWhatASignerAndAForgerAdd) {
  PeBuilder alias, signed_file, past, huge;
  alias.exports = {{0x1000, {"Other", "vexbcppBlockEntryPoint"}}};
  signed_file.certificate_bytes = 1000;
  past.certificate_bytes = 1000;
  past.claimed_certificate_bytes = 4000;
  huge.function_count = 0xFFFFFFFF;
  const std::string fifo = (WorkFolder() / "fifo.dll").string();
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string file;
    bool read;                                 // the JSON's "read"
    std::map<std::string, std::string> facts;  // fact: the start of its detail
    std::string result;                        // of the named facts: "pass" or "fail"
    std::string member;                        // a member of "image", as JSON text
    std::string value;
  };
  const std::string unsigned_detail = "unsigned: no certificate table";
  const Case cases[] = {
      {WriteFile("alias.dll", alias.Build()).string(),
       true,
       {{"export", "2 exports [Other, vexbcppBlockEntryPoint] instead of vexbcppBlockEntryPoint alone"}},
       "fail",
       "exports",
       R"(["Other", "vexbcppBlockEntryPoint"])"},
      {WriteFile("unsigned.dll", PeBuilder{}.Build()).string(),
       true,
       {{"signature", unsigned_detail}, {"export", "vexbcppBlockEntryPoint"}},
       "pass",
       "signature",
       "null"},
      {WriteFile("signed.dll", signed_file.Build()).string(),
       true,
       {{"signature", "a certificate table of 1000 bytes at 0x"},
        {"size", "1024 bytes and a certificate table of 1000"}},
       "pass",
       "signature",
       R"({"offset": 1024, "bytes": 1000, "certificates": [{"bytes": 1000, "revision": "0x0200",
           "type": "PKCS#7 signed data"}]})"},
      {WriteFile("past.dll", past.Build()).string(),
       true,
       {{"signature",
         "the certificate table cannot be read: the certificate table at 0x400 needs 4000 bytes, but "
         "the file ends at 0x7E8 (truncated)"}},
       "fail",
       "signature",
       R"j({"error": "the certificate table at 0x400 needs 4000 bytes, but the file ends at 0x7E8 (truncated)"})j"},
      // The exports cannot be read, the imports are none, and the version
      // resource is none: three different things in the JSON.
      {WriteFile("huge.dll", huge.Build()).string(),
       true,
       {{"export", "the exports cannot be read: the export address table at 0x"}},
       "fail",
       "exports",
       R"j({"error": "the export address table at 0x228 needs 17179869180 bytes, but the file ends at 0x400 (truncated)"})j"},
      {(WorkFolder() / "huge.dll").string(), true, {{"version", "no version resource"}}, "fail", "imports", "[]"},
      {WriteFile("text.dll", "not a DLL\n").string(),
       false,
       {{"format", "neither a PE nor an ELF image"}},
       "fail",
       "bytes",
       "10"},
      {fifo, false, {{"format", "not a regular file but a FIFO: only regular files are read"}}, "fail", "", ""},
      {"/dev/zero",
       false,
       {{"format", "not a regular file but a character device: only regular files are read"}},
       "fail",
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Result result = Blockhost("inspect " + c.file + " --format json");
    ASSERT_EQ(result.status, 1) << result.out << result.err;
    const nlohmann::json plugin = nlohmann::json::parse(result.out)["plugins"][0];
    EXPECT_EQ(plugin["read"], c.read);
    std::map<std::string, std::string> found;
    for (const nlohmann::json& fact : plugin["checks"]) {
      const auto wanted = c.facts.find(fact["name"]);
      if (wanted == c.facts.end()) continue;
      EXPECT_EQ(fact["result"], c.result) << fact.dump();
      const std::string detail = fact["detail"];
      found[wanted->first] = detail.substr(0, wanted->second.size());
    }
    EXPECT_EQ(found, c.facts);
    if (!c.member.empty()) {
      EXPECT_EQ(plugin["image"][c.member], nlohmann::json::parse(c.value)) << plugin.dump(2);
    }
  }
}

// A folder with no plug-in among other arguments is reported as such in its
// place, in every format, and the others are still read.
TEST(BlockhostInspect, ReportsAFolderWithoutPlugInsAndReadsTheOthers) {
  const fs::path empty = WorkFolder() / "no_plugins";
  fs::create_directories(empty);
  const fs::path junit = WorkFolder() / "folder.xml", json = WorkFolder() / "folder.json";
  const Result result = Blockhost("inspect remainder_r2.so " + empty.string() + " test-plugins/no_entry_point.so" +
                                  " --junit " + junit.string() + " --json " + json.string());
  EXPECT_EQ(result.status, 12) << result.err;
  const std::string folder = empty.string() + ": a folder with no .dll or .so files";
  for (const std::string& line : {std::string("\nPASS  remainder_r2.so: 7 of 7 checks passed\n"),
                                  "\nFAIL  " + empty.string() + ": not read: " + folder + "\n",
                                  std::string("\nFAIL  test-plugins/no_entry_point.so: 5 of 7 checks passed"),
                                  std::string("\n1 of 3 plug-ins passed\n")})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
  const nlohmann::json report = nlohmann::json::parse(ReadFile(json));
  ASSERT_EQ(report["plugins"].size(), 3u);
  EXPECT_EQ(report["plugins"][0]["result"], "pass");
  EXPECT_EQ(report["plugins"][1]["plugin"], empty.string());
  EXPECT_EQ(report["plugins"][1]["read"], false);
  EXPECT_EQ(report["plugins"][1]["error"], folder);
  EXPECT_EQ(report["plugins"][1]["exit_status"], 12);
  EXPECT_EQ(report["plugins"][2]["result"], "fail");
  const std::string xml = ReadFile(junit);
  EXPECT_NE(xml.find("<error message=\"" + folder + "\" type=\"load\"/>"), std::string::npos) << xml;
  // With --format json the report is the same document.
  const Result as_json = Blockhost("inspect remainder_r2.so " + empty.string() + " --format json");
  EXPECT_EQ(as_json.status, 12);
  EXPECT_EQ(nlohmann::json::parse(as_json.out)["plugins"][1]["error"], folder);
}

TEST(Blockhost, ShapeFindsEverySignature) {
  for (const Deliverable& d : kDeliverables) {
    SCOPED_TRACE(d.name);
    const Result result = Blockhost(std::string("shape ") + d.file);
    EXPECT_EQ(result.status, 0) << result.err;
    // The signature first; then the model and its variables, as the file
    // describes them.
    EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1), std::string(d.signature) + "\n");
    EXPECT_NE(result.out.find("\nvexb::models::"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("binding: fetched the huge value (every service found)"), std::string::npos)
        << result.err;
  }
  // Workers started as a command of one's own: here this same program.
  EXPECT_EQ(Blockhost("shape remainder_r2.so --worker-command ./blockhost").out,
            "{SSDDDD}\n"
            "vexb::models::Remainder\n"
            "  V0   signal        signal0\n"
            "  V1   signal        signal1\n"
            "  V2   input         value\n"
            "  V3   input         deduction1\n"
            "  V4   input         deduction2\n"
            "  V5   output        remainder\n");
  // A plug-in whose file says nothing of its variables: the signature alone.
  EXPECT_EQ(Blockhost("shape test-plugins/signal_writer.so").out, "{SSDDDD}\n");
  // A library without the entry point is refused from its bytes, its kind
  // named, before a worker loads it (and so before any binding).
  const Result none = Blockhost("shape test-plugins/no_entry_point.so");
  EXPECT_EQ(none.status, 5);
  EXPECT_NE(none.err.find(kOwnKind + " that exports no vexbcppBlockEntryPoint"), std::string::npos) << none.err;
  EXPECT_EQ(none.err.find("binding:"), std::string::npos) << none.err;
}

TEST(Blockhost, RunsThePairSplitEdgeCasesBitForBit) {
  // One step per row; an empty cell keeps the value that the block holds,
  // the caps of earlier steps included.
  const fs::path input = WriteFile("pairsplit.csv",
                                   "V2,V3,V4,V5,V6,V7,V8,V9,V10\n"
                                   "10,4,8,0,6,3,,,\n"         // cap V6 at 4: V9 = 10; V5 = 0: V10 = 3, V7 capped to 0
                                   ",,,,,,,,\n"                // again: V7 is 0 now, V10 = 0, V8 = 10
                                   "0x1.4p3,4,,-2,2,-5,,,\n"   // no cap: V9 = 5; V5 = -2: V10 = V7 = -5
                                   ",-0,,,5,,,,\n"             // V6 becomes -0, no division: V9 = 5
                                   ",nan,,,1,,,,\n"            // a NaN total is divided by
                                   ",4,,,nan,,,,\n"            // a NaN portion is not capped
                                   ",inf,,,5,,,,\n"            // 50 / inf = 0
                                   ",4,,,-2,,,,\n"             // no lower cap: V9 = -5
                                   ",,,,-2,,123,nan,-inf\n");  // old outputs never enter the results
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  //                                V2  V3    V4 V5  V6    V7  V8    V9   V10
  const std::vector<std::vector<double>> expected = {
      {10, 4, 8, 0, 4, 0, 13, 10, 3},        {10, 4, 8, 0, 4, 0, 10, 10, 0},
      {10, 4, 8, -2, 2, -5, 0, 5, -5},       {10, -0.0, 8, -2, -0.0, -5, 0, 5, -5},
      {10, nan, 8, -2, 1, -5, nan, nan, -5}, {10, 4, 8, -2, nan, -5, nan, nan, -5},
      {10, inf, 8, -2, 5, -5, -5, 0, -5},    {10, 4, 8, -2, -2, -5, -10, -5, -5},
      {10, 4, 8, -2, -2, -5, -10, -5, -5},
  };
  const Result result = Blockhost("run pairsplit_r2.so --format csv --input '" + input.string() + "'");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = Split(result.out, '\n');
  ASSERT_EQ(lines.size(), expected.size() + 2);  // header, rows, empty text after the last newline
  EXPECT_EQ(lines[0], "step,V0,V1,V2,V3,V4,V5,V6,V7,V8,V9,V10");
  for (std::size_t row = 0; row < expected.size(); ++row) {
    SCOPED_TRACE(lines[row + 1]);
    const std::vector<std::string> cells = Split(lines[row + 1], ',');
    ASSERT_EQ(cells.size(), 12u);
    EXPECT_EQ(cells[0], std::to_string(row + 1));
    EXPECT_EQ(cells[1], "0");
    EXPECT_EQ(cells[2], "0");
    for (std::size_t k = 2; k <= 10; ++k) {
      const std::optional<double> value = blockhost::ParseDouble(cells[k + 1]);
      ASSERT_TRUE(value) << "V" << k << " '" << cells[k + 1] << "' reads back";
      EXPECT_EQ(Bits(*value), Bits(expected[row][k - 2])) << "V" << k << " = " << cells[k + 1];
    }
  }
  EXPECT_NE(result.err.find("signature {SSDDDDDDDDD}"), std::string::npos) << result.err;
}

TEST(Blockhost, PrintsDoublesThatReadBackExactly) {
  // Subnormal, largest, -0, shortest decimal and hex input, through the
  // identity V5 = (V2 - 0) - 0 of the remainder formula.
  const char* inputs[] = {"0x1p-1074", "1.7976931348623157e308", "-0", "0.1", "-0x1.8p1", "-inf"};
  for (const char* text : inputs) {
    SCOPED_TRACE(text);
    const Result result = Blockhost(std::string("run remainder_r2.so --format csv --set V2=") + text);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> cells = Split(Split(result.out, '\n')[1], ',');
    ASSERT_EQ(cells.size(), 7u);
    EXPECT_EQ(cells[3], cells[6]);
    EXPECT_EQ(Bits(*blockhost::ParseDouble(cells[6])), Bits(*blockhost::ParseDouble(text)));
  }
  const Result table = Blockhost("run scaled_r2.so --steps 2 --set V3=3 --set V6=0x1p-2");
  ASSERT_EQ(table.status, 0) << table.err;
  const std::vector<std::string> lines = Split(table.out, '\n');
  // The numbers, the names the file gives them, two steps.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].size(), lines[2].size()) << "the columns align";
  EXPECT_NE(lines[1].find(" factor "), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find(" 0.75 "), std::string::npos) << lines[3];
}

// The checks as --list names them.
std::vector<std::string> CheckNames() {
  std::vector<std::string> names;
  std::istringstream lines(Blockhost("check --list").out);
  for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find(' ')));
  return names;
}

nlohmann::json JsonOf(const Result& result) {
  nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << result.out;
  return report;
}

TEST(Blockhost, CheckPassesEveryDeliverableAndReportsEveryCheckAsJson) {
  const std::vector<std::string> names = CheckNames();
  ASSERT_GE(names.size(), 14u);
  const Result result = Blockhost("check --format json --references " + kModels + AllDeliverables());
  EXPECT_EQ(result.status, 0) << result.err;
  const nlohmann::json report = JsonOf(result);
  EXPECT_EQ(report["result"], "pass");
  EXPECT_EQ(report["version"], VEXB_VERSION);
  ASSERT_EQ(report["plugins"].size(), std::size(kDeliverables));
  for (std::size_t i = 0; i < std::size(kDeliverables); ++i) {
    const Deliverable& d = kDeliverables[i];
    const nlohmann::json& plugin = report["plugins"][i];
    SCOPED_TRACE(d.name);
    EXPECT_EQ(plugin["plugin"], d.file);
    EXPECT_EQ(plugin["revision"], d.revision);
    EXPECT_EQ(plugin["signature"], d.signature);
    EXPECT_EQ(plugin["binding"]["complete"], true);
    EXPECT_EQ(plugin["binding"]["huge_value_calls"], 1);
    ASSERT_EQ(plugin["checks"].size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
      const nlohmann::json& check = plugin["checks"][k];
      EXPECT_EQ(check["name"], names[k]);
      // Skipped here: the misaligned stack (a 64-bit build), and the pending
      // exception for revision 2.
      const bool skips = names[k] == "misaligned-stack" || (names[k] == "fp-pending" && d.revision == 2);
      EXPECT_EQ(check["result"], skips ? "skip" : "pass") << names[k] << ": " << check["detail"];
    }
  }
}

TEST(Blockhost, CheckReportsAsTextWithOneSummaryLinePerPlugin) {
  const Result result = Blockhost("check scaled_r1.so missing.so test-plugins/signal_writer.so");
  EXPECT_EQ(result.status, 3) << "the first plug-in that could not be loaded decides";
  for (const char* line : {"== scaled_r1.so\nPASS  shape             {SSDDDDD}\n",
                           "\nPASS  scaled_r1.so: 15 of 15 checks passed, 2 skipped\n",
                           "\n== missing.so\nFAIL  missing.so: not checked: missing.so: no such file\n",
                           "\nFAIL  storage           a signal byte changed; repeat it: blockhost check "
                           "test-plugins/signal_writer.so --only storage --in-process\n",
                           "\nFAIL  test-plugins/signal_writer.so: 9 of 12 checks passed, 5 skipped: the plug-in "
                           "does not keep the contract\n",
                           "\n1 of 3 plug-ins passed\n"})
    EXPECT_NE(result.out.find(line), std::string::npos) << line << "\nin\n" << result.out;
}

TEST(Blockhost, CheckSelectsItsChecksAndWritesJsonBeside) {
  const fs::path json = WorkFolder() / "report.json";
  const Result result =
      Blockhost("check remainder_r2.so --only storage,binding --only fp-state --skip binding --json " + json.string());
  EXPECT_EQ(result.status, 0) << result.err;
  // A check left out by --skip is reported as skipped; one --only leaves
  // out is not reported.
  EXPECT_EQ(result.out,
            "SKIP  binding           not selected (--skip)\n"
            "PASS  storage           writes only doubles, signals untouched, follows the storage when it moves "
            "(at 2 mod 8)\n"
            "PASS  fp-state          after every call: the host's masks, rounding and pending flags untouched\n"
            "PASS  remainder_r2.so: 2 of 2 checks passed, 1 skipped\n");
  const nlohmann::json report = nlohmann::json::parse(ReadFile(json));
  ASSERT_EQ(report["plugins"][0]["checks"].size(), 3u);
  EXPECT_EQ(report["plugins"][0]["checks"][0]["result"], "skip");
  EXPECT_EQ(report["plugins"][0]["checks"][2]["name"], "fp-state");
}

TEST(Blockhost, CheckInProcessLeavesACrashToTheDebugger) {
  EXPECT_EQ(Blockhost("check --in-process remainder_r2.so").status, 0);
  const Result crash = Blockhost("check --in-process --only check-variables test-plugins/crashes_on_lower_case.so");
  EXPECT_EQ(crash.status, kNullWriteInProcess) << crash.out;
}

TEST(Blockhost, CheckFailsARefusedSignature) {
  const Result result = Blockhost("check remainder_r2.so --signature '{SSDDDDD}'");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("FAIL  shape             remainder_r2.so: refuses the signature {SSDDDDD}"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("SKIP  storage           no signature"), std::string::npos) << result.out;
}

// Whatever a plug-in does to its process, blockhost reports every check,
// writes valid JSON and JUnit, names how each broken check ended, and exits
// with a failure.
TEST(Blockhost, PluginsThatMisbehaveTowardsTheProcessFailOnlyTheirChecks) {
  const std::vector<std::string> names = CheckNames();
  const fs::path junit = WorkFolder() / "hostile.xml";
  const std::vector<Hostile> hostile = HostilePlugins(kNative);
  std::string files;
  for (const Hostile& h : hostile) files += " test-plugins/" + h.plugin + ".so";
  const Result result = Blockhost("check --format json --timeout 2 -j 2 --junit " + junit.string() + files);
  EXPECT_EQ(result.status, 4) << "a plug-in that crashes at load cannot be loaded";
  const nlohmann::json report = JsonOf(result);
  ASSERT_EQ(report["plugins"].size(), hostile.size());
  std::size_t loaded = 0;
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    const Hostile& h = hostile[i];
    SCOPED_TRACE(h.plugin);
    const nlohmann::json& plugin = report["plugins"][i];
    EXPECT_EQ(plugin["result"], "fail");
    if (h.load) {
      EXPECT_EQ(plugin["loaded"], false);
      EXPECT_NE(plugin["error"].get<std::string>().find(h.ending), std::string::npos) << plugin["error"];
      continue;
    }
    ++loaded;
    ASSERT_EQ(plugin["checks"].size(), names.size()) << "every check is reported";
    int failed = 0;
    for (const nlohmann::json& check : plugin["checks"]) {
      if (check["result"] != "fail") continue;
      ++failed;
      const std::string detail = check["detail"];
      EXPECT_NE(detail.find(h.EndingOf(check["name"])), std::string::npos) << check["name"] << ": " << detail;
      EXPECT_EQ(check["repeat"], "blockhost check test-plugins/" + h.plugin + ".so --only " +
                                     check["name"].get<std::string>() + " --in-process");
      EXPECT_NE(detail.find(h.named), std::string::npos) << check["name"] << ": " << detail;
      if (!h.printed.empty()) {
        EXPECT_NE(check.value("output", "").find(h.printed), std::string::npos) << check["name"];
      }
    }
    EXPECT_GE(failed, 1);
  }

  // The JUnit file reads as XML, with a testcase per check and the endings
  // as failures or errors.
  const auto xpath = [&](const std::string& query) {
    const Result answer = Execute({"xmllint", "--xpath", query, junit.string()});
    std::string text = answer.out + answer.err;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  };
  EXPECT_EQ(xpath("count(//testsuite)"), std::to_string(hostile.size()));
  EXPECT_EQ(xpath("count(//testcase)"), std::to_string(loaded * names.size() + (hostile.size() - loaded)));
  EXPECT_EQ(xpath("string(//testsuite[@name=\"test-plugins/hangs.so\"]/testcase[@name=\"storage\"]/error/@type)"),
            "timeout");
  EXPECT_EQ(xpath("count(//testsuite[@name=\"test-plugins/prints.so\"]//failure)"), "10");
  EXPECT_NE(xpath("string(//testsuite[@name=\"test-plugins/prints.so\"]/testcase[@name=\"storage\"]/system-out)")
                .find("says <hi> & \\xFF"),
            std::string::npos);
}

// The report is the same, in the same order, whatever the number of lanes.
TEST(Blockhost, CheckReportsInTheSameOrderWhateverTheJobs) {
  const std::string files = AllDeliverables() + " test-plugins/signal_writer.so test-plugins/quits.so";
  nlohmann::json reports[2];
  int index = 0;
  for (const char* jobs : {"1", "3"}) {
    const Result result = Blockhost(std::string("check --format json -j ") + jobs + files);
    EXPECT_EQ(result.status, 1);
    reports[index] = JsonOf(result);
    for (nlohmann::json& plugin : reports[index]["plugins"])
      for (nlohmann::json& check : plugin["checks"]) check.erase("seconds");
    ++index;
  }
  EXPECT_EQ(reports[0], reports[1]);
}

// Faults that only orders of calls show: the fixed checks miss them, fuzz
// finds each from seed 1, shrinks it, and its replay command finds it again.
TEST(Blockhost, FuzzFindsWhatFixedChecksMissShrinksAndReplays) {
  for (const FuzzFault& fault : FuzzFaults()) {
    SCOPED_TRACE(fault.plugin);
    const std::string plugin = " test-plugins/" + fault.plugin + ".so";
    EXPECT_EQ(Blockhost("check --skip fuzz" + plugin).status, 0) << "the fixed checks do not find it";
    const Result found = Blockhost("fuzz --seed 1 --runs 300 --format json" + plugin);
    EXPECT_EQ(found.status, 1);
    const nlohmann::json check = JsonOf(found)["plugins"][0]["checks"][0];
    const std::string detail = check["detail"];
    EXPECT_NE(detail.find(fault.rule), std::string::npos) << detail;
    unsigned before = 0, after = 0;
    ASSERT_EQ(std::sscanf(detail.c_str() + detail.find("shrunk from "), "shrunk from %u to %u", &before, &after), 2)
        << detail;
    EXPECT_LT(after, before) << detail;
    EXPECT_LE(after, 12u) << detail;
    const std::string repeat = check["repeat"];
    ASSERT_EQ(repeat.rfind("blockhost fuzz test-plugins/", 0), 0u) << repeat;
    EXPECT_NE(repeat.find(" --runs 1 --in-process"), std::string::npos) << repeat;
    const Result replay = Blockhost(repeat.substr(std::string("blockhost ").size()));
    EXPECT_EQ(replay.status, 1);
    EXPECT_NE(replay.out.find(fault.rule), std::string::npos) << replay.out;
  }
  EXPECT_EQ(Blockhost("fuzz --seed 1 --runs 300" + AllDeliverables()).status, 0);
}

// A run that never finishes (w = +inf in the blend's loop) ends the
// campaign; it is shrunk with a shorter limit per try and a budget, and
// both the run and its shrunk steps name the call they hung in and its
// weight.
TEST(Blockhost, FuzzShrinksAHangWithinItsBudgetAndNamesItsInput) {
  const Result found = Blockhost("fuzz test-plugins/blend_hangs.so --runs 2000 --timeout 2 --format json");
  EXPECT_EQ(found.status, 1) << found.err;
  const nlohmann::json check = JsonOf(found)["plugins"][0]["checks"][0];
  EXPECT_EQ(check["ending"], "timeout");
  const std::string detail = check["detail"];
  const std::size_t shrunk = detail.find("\n  shrunk from ");
  ASSERT_NE(shrunk, std::string::npos) << detail;
  EXPECT_NE(detail.find("its batch of runs did not finish within 2 s (--timeout); played alone, it did not finish"),
            std::string::npos)
      << detail;
  EXPECT_NE(detail.substr(0, shrunk).find(": Calculate with a = "), std::string::npos) << detail;
  EXPECT_NE(detail.substr(0, shrunk).find(", w = inf,"), std::string::npos) << detail;
  EXPECT_NE(detail.find("(each try stopped after "), std::string::npos) << detail;
  EXPECT_NE(detail.substr(shrunk).find(": Calculate with a = "), std::string::npos) << detail;
  EXPECT_NE(detail.substr(shrunk).find(", w = inf,"), std::string::npos) << detail;
  EXPECT_LT(check["campaign"]["runs"].get<int>(), 2000) << "no run past the hang";
}

// The same runs from the same seeds, shrunk to the same steps, whatever the
// number of lanes: the report is what one lane finds.
TEST(Blockhost, FuzzReportsTheSameWhateverTheLanes) {
  std::vector<nlohmann::json> reports;
  for (const char* lanes : {"1", "3"}) {
    const Result result =
        Blockhost(std::string("fuzz --runs 1000 --format json -j ") + lanes + " test-plugins/shares_cache.so");
    EXPECT_EQ(result.status, 1);
    nlohmann::json check = JsonOf(result)["plugins"][0]["checks"][0];
    nlohmann::json& campaign = check["campaign"];
    EXPECT_EQ(campaign["lanes"], std::stoi(lanes));
    EXPECT_EQ(campaign["first_seed"], 1);
    EXPECT_EQ(campaign["last_seed"], campaign["runs"]);
    EXPECT_GT(campaign["runs_per_second"].get<double>(), 0.0);
    // Times and lanes apart, every word the same.
    for (const char* varies : {"seconds", "runs_per_second", "lanes"}) campaign.erase(varies);
    check.erase("seconds");
    std::string& detail = check["detail"].get_ref<std::string&>();
    detail.erase(detail.find(" ("), detail.find(")") - detail.find(" (") + 1);
    reports.push_back(check);
  }
  EXPECT_EQ(reports[0], reports[1]);
}

// A plug-in that keeps a count in its library, whose Calculates fail from
// the 200th Init since the load: fuzz and check's fuzz play every run from
// the state right after the load, so it passes however many runs they play;
// a single run long enough to make 200 Inits shows the fault is there.
TEST(Blockhost, FuzzPlaysEveryRunFromTheStateAfterTheLoad) {
  const std::string plugin = " test-plugins/counts_inits.so";
  EXPECT_EQ(Blockhost("fuzz --runs 500" + plugin).status, 0);
  EXPECT_EQ(Blockhost("fuzz --runs 500 --in-process" + plugin).status, 0);
  EXPECT_EQ(Blockhost("check --only fuzz" + plugin).status, 0);
  const Result long_run = Blockhost("fuzz --runs 1 --calls 20000" + plugin);
  EXPECT_EQ(long_run.status, 1);
  EXPECT_NE(long_run.out.find("Calculate answered BadVariables"), std::string::npos) << long_run.out;
}

// A failing run kept in a corpus folder: a small text file that replays it,
// played first at the next campaign; one that no longer fails passes.
TEST(Blockhost, FuzzKeepsFailingRunsInACorpusAndReplaysThemFirst) {
  const fs::path corpus = WorkFolder() / "corpus";
  fs::remove_all(corpus);
  const Result found = Blockhost("fuzz test-plugins/shares_cache.so --runs 300 --corpus " + corpus.string());
  EXPECT_EQ(found.status, 1);
  const fs::path kept = corpus / "shares_cache.seed74.txt";
  const std::string text = ReadFile(kept);
  EXPECT_EQ(text.rfind("blockhost fuzz corpus 1\nplugin shares_cache\nseed 74\nblocks 4\ncalls 64\nsteps ", 0), 0u)
      << text;
  EXPECT_NE(text.find("\nrule same-history\n"), std::string::npos) << text;

  const Result replay = Blockhost("fuzz test-plugins/shares_cache.so --replay " + kept.string());
  EXPECT_EQ(replay.status, 1);
  EXPECT_NE(replay.out.find("seed 74, 11 steps of "), std::string::npos) << replay.out;
  EXPECT_NE(replay.out.find("blocks with the same history hold the same bits"), std::string::npos) << replay.out;
  // A file written before rules had ids names the rule by its sentence: it
  // reads, and replays the same.
  std::string old_text = text;
  old_text.replace(old_text.find("\nrule same-history\n"), std::string("\nrule same-history\n").size(),
                   "\nrule blocks with the same history hold the same bits\n");
  const fs::path old_file = WriteFile("shares_cache.old.txt", old_text);
  const Result old_replay = Blockhost("fuzz test-plugins/shares_cache.so --replay " + old_file.string());
  EXPECT_EQ(old_replay.status, 1) << old_replay.err;
  EXPECT_EQ(old_replay.out.substr(old_replay.out.find(": blocks with the same history")),
            replay.out.substr(replay.out.find(": blocks with the same history")));
  // The same steps against a plug-in of the same shape without the fault.
  EXPECT_EQ(Blockhost("fuzz remainder_r2.so --replay " + kept.string()).status, 0);

  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(corpus)) files += entry.path().extension() == ".txt";
  const Result again = Blockhost("fuzz test-plugins/shares_cache.so --runs 1 --corpus " + corpus.string());
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("; " + std::to_string(files) + " corpus runs replayed first, " + std::to_string(files) +
                           " still failing"),
            std::string::npos)
      << again.out;
  // Another plug-in's corpus runs are not its own.
  const Result other = Blockhost("fuzz remainder_r2.so --runs 1 --corpus " + corpus.string());
  EXPECT_EQ(other.status, 0) << other.out;
  EXPECT_EQ(other.out.find("corpus"), std::string::npos) << other.out;
}

// A write past the last variable: `run` names the call and the byte and
// fails; the checks name the byte too.
TEST(Blockhost, StrayWritesAreNamedByTheirByte) {
  const Result run = Blockhost("run test-plugins/writes_past_end.so --steps 2");
  EXPECT_EQ(run.status, 15);
  EXPECT_NE(run.err.find("step 1: Calculate wrote outside the variables and the record's fields: storage 0, byte 34 "
                         "(after V5)"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Split(run.out, '\n').size(), 4u) << "the steps are still printed";
  const Result check = Blockhost("check test-plugins/writes_past_end.so --only storage");
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("FAIL  storage           a byte outside the variables or the record's fields changed: "
                           "storage 0, byte 34 (after V5)"),
            std::string::npos)
      << check.out;
}

TEST(Blockhost, TraceShowsEveryCallAsItHappens) {
  const fs::path trace = WorkFolder() / "trace.txt";
  const Result result = Blockhost(
      "run pairsplit_r2.so --signature '{SSDDDDDDDDD}' --set V2=10 --set V3=4 "
      "--set V6=6 --set V4=8 --set V5=0 --set V7=3 --trace=" +
      trace.string());
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string text = ReadFile(trace);
  const std::vector<std::string> lines = Split(text, '\n');
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(lines[0], "call 1: CheckVariables \"{SSDDDDDDDDD}\" -> Done; InstanceSlot 0x0 -> 0x0; FlagByte 0x0 -> 0x0");
  EXPECT_EQ(lines[1].rfind("call 2: Init -> Done; InstanceSlot 0x0 -> 0x", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("; FlagByte 0x0 -> 0x1"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("call 3: Calculate -> Done;"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("; changed V6 6 -> 4, V7 3 -> 0, V8 0 -> 13, V9 0 -> 10, V10 0 -> 3"), std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find("call 4: Cleanup -> Done; InstanceSlot 0x"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find(" -> 0x0; FlagByte 0x1 -> 0x1"), std::string::npos) << lines[3];
}

TEST(Blockhost, ReferenceRunsAgreeOrNameTheFirstDifference) {
  const std::string reference = kModels + "/pairsplit/pairsplit.csv";
  const std::string input = " --input " + kModels + "/pairsplit/pairsplit.input.csv";
  const Result same = Blockhost("run pairsplit_r1.so --reference " + reference + input);
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.err.find("12 steps as in"), std::string::npos) << same.err;
  // The same files with the variables named as the plug-in's file names
  // them, and a --set by name: the same run.
  const auto named = [&](const std::string& file, const std::string& header, const std::string& names) {
    std::string text = ReadFile(file);
    const std::size_t first = text.find(header + "\n");
    EXPECT_NE(first, std::string::npos) << file;
    return WriteFile("named_" + fs::path(file).filename().string(), text.replace(first, header.size(), names)).string();
  };
  const std::string outputs = "portion1,portion2,sum,result1,result2";
  const Result by_name = Blockhost("run pairsplit_r1.so --set sum=7 --reference " +
                                   named(reference, "step,V0,V1,V2,V3,V4,V5,V6,V7,V8,V9,V10",
                                         "step,signal0,signal1,amount1,total1,amount2,total2," + outputs) +
                                   " --input " +
                                   named(kModels + "/pairsplit/pairsplit.input.csv", "V2,V3,V4,V5,V6,V7,V8,V9,V10",
                                         "amount1,total1,amount2,total2," + outputs));
  EXPECT_EQ(by_name.status, 0) << by_name.err;

  // One value off in the sixth row of the inputs: the -0 total becomes +0.
  std::string inputs = ReadFile(kModels + "/pairsplit/pairsplit.input.csv");
  const std::size_t at = inputs.find("10,-0,8,2,5,1");
  ASSERT_NE(at, std::string::npos);
  inputs.replace(at, 13, "10,0,8,2,5,1");
  const fs::path changed = WriteFile("changed.csv", inputs);
  const Result differs = Blockhost("run pairsplit_r2.so --input " + changed.string() + " --reference " + reference);
  EXPECT_EQ(differs.status, 11);
  EXPECT_NE(differs.err.find("step 6, V3: expected -0 (-0x0p+0), got 0 (0x0p+0)"), std::string::npos) << differs.err;
  // A tolerance forgives the sign of a zero, not a different value.
  EXPECT_EQ(
      Blockhost("run pairsplit_r2.so --input " + changed.string() + " --reference " + reference + " --tolerance 1e-12")
          .status,
      0);
  const Result other_model = Blockhost("run balance_r2.so --input " + kModels + "/remainder/remainder.input.csv" +
                                       " --reference " + kModels + "/remainder/remainder.csv --tolerance 0.5");
  EXPECT_EQ(other_model.status, 11);
  EXPECT_NE(other_model.err.find("step 1, V5: expected 5 (0x1.4p+2), got 11 (0x1.6p+3)"), std::string::npos)
      << other_model.err;
}

// Every deliverable against its model's reference run, as an integrator runs
// it: the two files from the model's folder.
TEST(Blockhost, RunsEveryDeliverableAsItsReferenceRunSays) {
  for (const Deliverable& d : kDeliverables) {
    SCOPED_TRACE(d.name);
    ASSERT_NE(*d.reference, '\0') << "its model's folder holds no reference run";
    const Result result = Blockhost(std::string("run ") + d.file + " --input '" + d.reference_inputs +
                                    "' --reference '" + d.reference + "'");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(" steps as in "), std::string::npos) << result.err;
  }
}

// check --references finds a run in the folder itself or in its subfolder
// named after the model; with none in either, the check is skipped.
TEST(Blockhost, ReferencesAreFoundBesideOrInTheModelsFolder) {
  const fs::path flat = WorkFolder() / "flat_references";
  fs::create_directories(flat);
  for (const char* name : {"pairsplit.input.csv", "pairsplit.csv"})
    fs::copy_file(kModels + "/pairsplit/" + name, flat / name, fs::copy_options::overwrite_existing);
  for (const std::string& folder : {kModels, flat.string()}) {
    SCOPED_TRACE(folder);
    const Result result = Blockhost("check pairsplit_r2.so --only reference --references '" + folder + "'");
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("12 steps as in pairsplit.csv, bit for bit"), std::string::npos) << result.out;
  }
  const Result none = Blockhost("check balance_r2.so --only reference --references '" + flat.string() + "'");
  EXPECT_EQ(none.status, 0) << none.out << none.err;
  EXPECT_NE(none.out.find("no reference run for it in"), std::string::npos) << none.out;
}

// The exact text of a value as blockhost shows it in differences and
// tooltips, from the text of a CSV cell.
std::string Exact(const std::string& cell) { return blockhost::ExactText(*blockhost::ParseDouble(cell)); }

// A reference run of the pair split with six cells made wrong: every one is
// listed up to the limit, the rest counted, in text and in JSON, and the plot
// marks each double among them.
TEST(Blockhost, ReferenceDifferencesAreListedUpToTheLimitAndPlotted) {
  struct Wrong {
    std::size_t step;  // from 1
    std::size_t k;
    std::string name;      // as the plug-in's file describes V<k>
    std::string cell;      // written into the reference
    std::string original;  // what the run gives
  };
  const Wrong wrongs[] = {
      {2, 8, "sum", "14", "13"},
      {4, 9, "result1", "-0", "10"},
      {6, 3, "total1", "0", "-0"},
      {9, 10, "result2", "inf", "4"},
      {11, 2, "amount1", "0x1p-1074", "1e+308"},
      {12, 1, "", "1", "0"},  // a signal: compared as an integer, never plotted
  };
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : Split(ReadFile(kModels + "/pairsplit/pairsplit.csv"), '\n'))
    if (!line.empty()) rows.push_back(Split(line, ','));
  std::vector<std::string> lines;  // as blockhost names each, in its order
  for (const Wrong& w : wrongs) {
    std::string& cell = rows[w.step][w.k + 1];
    ASSERT_EQ(cell, w.original) << "step " << w.step << ", V" << w.k;
    cell = w.cell;
    const bool signal = w.k < 2;
    lines.push_back("step " + std::to_string(w.step) + ", V" + std::to_string(w.k) + ": expected " +
                    (signal ? w.cell : Exact(w.cell)) + ", got " + (signal ? w.original : Exact(w.original)));
  }
  std::string text;
  for (const std::vector<std::string>& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) text += (i == 0 ? "" : ",") + row[i];
    text += "\n";
  }
  const std::string run = "run pairsplit_r1.so --input " + kModels + "/pairsplit/pairsplit.input.csv --reference " +
                          WriteFile("wrong.csv", text).string();

  const fs::path plot = WorkFolder() / "wrong.svg";
  const Result all = Blockhost(run + " --plot " + plot.string());
  EXPECT_EQ(all.status, 11);
  std::string listed = "differs from " + (WorkFolder() / "wrong.csv").string() + " in 6 cells:\n";
  for (const std::string& line : lines) listed += "  " + line + "\n";
  EXPECT_NE(all.err.find(listed), std::string::npos) << all.err;
  const std::string svg = ReadFile(plot);
  for (const Wrong& w : wrongs) {
    if (w.name.empty()) continue;
    const std::string title = "<title>step " + std::to_string(w.step) + ", V" + std::to_string(w.k) + " " + w.name +
                              ": expected " + Exact(w.cell) + ", got " + Exact(w.original) + "</title>";
    EXPECT_NE(svg.find(title), std::string::npos) << title;
  }
  EXPECT_NE(svg.find("6 cells differ from the reference"), std::string::npos);

  // The reference check names the first and counts the others.
  const fs::path folder = WorkFolder() / "wrong_references";
  fs::create_directories(folder);
  fs::copy_file(kModels + "/pairsplit/pairsplit.input.csv", folder / "pairsplit.input.csv",
                fs::copy_options::overwrite_existing);
  fs::copy_file(WorkFolder() / "wrong.csv", folder / "pairsplit.csv", fs::copy_options::overwrite_existing);
  const Result check = Blockhost("check pairsplit_r1.so --only reference --references " + folder.string());
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("FAIL  reference         pairsplit.csv: " + lines[0] + "; 5 more cells differ"),
            std::string::npos)
      << check.out;

  // Four listed, two counted.
  const Result limited = Blockhost(run + " --max-differences 4");
  EXPECT_EQ(limited.status, 11);
  EXPECT_NE(limited.err.find("  " + lines[3] + "\n  and 2 more (--max-differences)\n"), std::string::npos)
      << limited.err;
  EXPECT_EQ(limited.err.find(lines[4]), std::string::npos) << limited.err;
  const Result json = Blockhost(run + " --max-differences 4 --format json");
  EXPECT_EQ(json.status, 11);
  const nlohmann::json reference = JsonOf(json)["reference"];
  EXPECT_EQ(reference["result"], "fail");
  EXPECT_EQ(reference["differing_cells"], 6);
  EXPECT_EQ(reference["not_listed"], 2);
  ASSERT_EQ(reference["differences"].size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const nlohmann::json& cell = reference["differences"][i];
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(cell["step"], wrongs[i].step);
    EXPECT_EQ(cell["variable"], "V" + std::to_string(wrongs[i].k));
    EXPECT_EQ(Bits(*blockhost::ParseDouble(cell["expected"].get<std::string>())),
              Bits(*blockhost::ParseDouble(wrongs[i].cell)));
    EXPECT_EQ(Bits(*blockhost::ParseDouble(cell["got_hex"].get<std::string>())),
              Bits(*blockhost::ParseDouble(wrongs[i].original)));
  }
}

// NaN, infinities and the huge value are marks of their own in a panel's
// bands, never gaps or points off the scale; every point carries its exact
// value as its tooltip; the same command draws the same bytes.
TEST(Blockhost, PlotsEachVariableWithSpecialValuesAsMarksOfTheirOwn) {
  struct Step {
    const char* value;  // V2's input, which the remainder V5 = V2 - 0 - 0 repeats
    const char* shape;  // the element that marks it
  };
  const Step steps[] = {
      {"1", "circle"},
      {"2", "circle"},
      {"nan", "rect"},
      {"inf", "polygon"},
      {"-inf", "polygon"},
      {"0x1.fffffffffffffp+1023", "polygon"},   // the huge value
      {"-0x1.fffffffffffffp+1023", "polygon"},  // and its negative
      {"3", "circle"},
      {"-0.5", "circle"},
  };
  std::string input = "V2\n";
  for (const Step& step : steps) input += std::string(step.value) + "\n";
  const std::string command = "run remainder_r2.so --input " + WriteFile("edges.csv", input).string() + " --plot ";
  const fs::path first = WorkFolder() / "edges1.svg", second = WorkFolder() / "edges2.svg";
  ASSERT_EQ(Blockhost(command + first.string()).status, 0);
  ASSERT_EQ(Blockhost(command + second.string()).status, 0);
  const std::string svg = ReadFile(first);
  EXPECT_EQ(svg, ReadFile(second)) << "the same run, the same bytes";
  // A panel per double variable, named as the file describes it; no signal.
  for (const char* label : {"V2 value", "V3 deduction1", "V4 deduction2", "V5 remainder"})
    EXPECT_NE(svg.find(std::string(">") + label + "</text>"), std::string::npos) << label;
  EXPECT_EQ(svg.find("V0"), std::string::npos);
  for (const char* label : {"V2 value", "V5 remainder"})
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      const std::string title =
          "<title>step " + std::to_string(i + 1) + ", " + label + ": " + Exact(steps[i].value) + "</title>";
      SCOPED_TRACE(title);
      const std::size_t at = svg.find(title);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(svg.substr(svg.rfind('<', at - 1) + 1, std::strlen(steps[i].shape) + 1),
                std::string(steps[i].shape) + " ");
    }
  // Every coordinate is a number inside the picture.
  const double height = std::stod(svg.substr(svg.find(" height=\"") + 9));
  const std::regex coordinates(" (?:x|y|x1|y1|x2|y2|cx|cy|points)=\"([^\"]*)\"");
  for (auto match = std::sregex_iterator(svg.begin(), svg.end(), coordinates); match != std::sregex_iterator(); ++match)
    for (const std::string& pair : Split((*match)[1].str(), ' '))
      for (const std::string& number : Split(pair, ',')) {
        const std::optional<double> value = blockhost::ParseDouble(number);
        ASSERT_TRUE(value && *value >= 0 && *value <= std::max(960.0, height)) << match->str();
      }
  const Result xml = Execute({"xmllint", "--noout", first.string()});
  EXPECT_EQ(xml.status, 0) << xml.err;
}

// check --html: one page, well-formed and valid HTML, that a browser reads:
// a section per plug-in with every check, what a plug-in printed as text,
// the repeat commands and the reference run drawn; no script.
TEST(Blockhost, CheckWritesOneHtmlPageThatABrowserReads) {
  const fs::path page = WorkFolder() / "check.html";
  const Result result = Blockhost(
      "check pairsplit_r1.so test-plugins/prints.so --only shape,storage,reference "
      "--references " +
      kModels + " --html " + page.string());
  EXPECT_EQ(result.status, 1) << result.err;
  const Result xml = Execute({"xmllint", "--noout", page.string()});
  EXPECT_EQ(xml.status, 0);
  EXPECT_EQ(xml.err, "");
  // libxml2's HTML parser knows HTML 4: it names the inline SVG's elements,
  // and must find nothing else.
  const Result html = Execute({"xmllint", "--html", "--noout", page.string()});
  EXPECT_EQ(html.status, 0);
  const std::regex svg_element("HTML parser error : Tag (svg|g|circle|rect|polygon|polyline|line|text) invalid");
  for (const std::string& line : Split(html.err, '\n'))
    if (line.find("error") != std::string::npos) {
      EXPECT_TRUE(std::regex_search(line, svg_element)) << line;
    }

  if (!OnPath("chromium")) GTEST_SKIP() << "chromium is not installed: the page is not rendered";
  const Result dom = Execute({"chromium", "--headless", "--no-sandbox", "--dump-dom", "file://" + page.string()});
  ASSERT_EQ(dom.status, 0) << dom.err;
  const std::string& text = dom.out;
  for (const char* part :
       {"id=\"plugin-1\"", "id=\"plugin-2\"",
        // every check, with its result
        "<td>reference</td><td><span class=\"pass\">PASS</span></td><td class=\"detail\">12 steps as in "
        "pairsplit.csv, bit for bit",
        "<td>storage</td><td><span class=\"fail\">FAIL</span>",
        // the plug-in's bytes as text, never as markup
        "says &lt;hi&gt; &amp; \\xFF",
        "repeat it: <code>blockhost check test-plugins/prints.so --only storage --in-process</code>",
        // the reference run, drawn
        "<svg", "<title>step 6, V3 total1: -0 (-0x0p+0)</title>"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin\n" << text.substr(0, 4000);
  EXPECT_EQ(text.find("<script"), std::string::npos);
}

// How blockhost's install commands begin: with sudo, unless run as root.
std::string Sudo() { return geteuid() == 0 ? "" : "sudo "; }

// An installed blockhost in a folder of its own, for the choice of each
// plug-in's worker: bin/blockhost, a copy of this build's, and in
// bin/windows-32/ and bin/windows-64/ files that stand for the Windows
// blockhosts (the image fuzzer's tiny DLLs: blockhost reads a worker's
// platform from its file); and wine/, loaders that stand for wine and
// wine64: on their first start they say what wine says (which is never a
// plug-in's output), wineboot marks the prefix made, each notes in
// wine/<name>.qemu the reservation that qemu-user would be given, and the
// worker they run is this build's blockhost.
struct Installed {
  fs::path root, blockhost, wine;
};
const Installed& InstalledLayout() {
  static const Installed installed = [] {
    Installed made;
    made.root = WorkFolder() / "installed";
    const fs::path bin = made.root / "bin";
    made.blockhost = bin / "blockhost";
    made.wine = made.root / "wine";
    for (const fs::path& folder : {bin / "windows-32", bin / "windows-64", made.wine}) fs::create_directories(folder);
    const auto copy = [](const fs::path& from, const fs::path& to) {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    };
    copy(fs::path(ProgramFolder()) / "blockhost", made.blockhost);
    copy(fs::path(VEXB_IMAGE_CORPUS_DIR) / "pe_i686.dll", bin / "windows-32" / "blockhost.exe");
    copy(fs::path(VEXB_IMAGE_CORPUS_DIR) / "pe_x86_64.dll", bin / "windows-64" / "blockhost.exe");
    for (const char* name : {"wine", "wine64"}) {
      const fs::path loader = made.wine / name;
      std::ofstream(loader)
          << "#!/bin/sh\n"
             "echo \"wine: created the configuration directory '$WINEPREFIX'\" >&2\n"
             "if [ \"$1\" = wineboot ]; then mkdir -p \"$WINEPREFIX\" && touch \"$WINEPREFIX/system.reg\";"
             " exit; fi\n"
             "echo \"$QEMU_RESERVED_VA\" > \"$0.qemu\"\n"
             "shift\n"
             "exec '"
          << (fs::path(ProgramFolder()) / "blockhost").string() << "' \"$@\"\n";
      fs::permissions(loader, fs::perms::owner_all);
    }
    return made;
  }();
  return installed;
}

// A folder of its own holding copies of `files` under the names given.
fs::path FolderOf(const std::string& name, const std::vector<std::pair<fs::path, std::string>>& files) {
  const fs::path folder = WorkFolder() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const auto& [from, to] : files) fs::copy_file(from, folder / to);
  return folder;
}

const fs::path kPe32 = fs::path(VEXB_IMAGE_CORPUS_DIR) / "pe_i686.dll";
const fs::path kPe64 = fs::path(VEXB_IMAGE_CORPUS_DIR) / "pe_x86_64.dll";
const char* const kOwnPlatform = sizeof(void*) == 8 ? "linux-64" : "linux-32";

// A folder that mixes kinds: each plug-in goes to a worker of its kind, and
// the report says which loaded it. The wine prefix is made before the first
// worker starts, saying so, and what wine says at its start is not taken
// for the plug-in's output. (The stand-in workers are this build's, which
// cannot load a DLL: the DLLs' loads fail here, and load in the builds that
// have wine and the Windows blockhosts.)
TEST(BlockhostLoader, EachPluginOfAFolderGoesToAWorkerOfItsKind) {
  const Installed& installed = InstalledLayout();
  const fs::path prefix = WorkFolder() / "fresh_prefix";
  fs::remove_all(prefix);
  const fs::path folder = FolderOf("three_kinds", {{kPe32, "SPLIT32.DLL"},
                                                   {fs::path(ProgramFolder()) / "remainder_r2.so", "remainder_r2.so"},
                                                   {kPe64, "split64.dll"}});
  // --no-sandbox: the stand-in loaders write what they were given beside
  // themselves, which no sandboxed worker may.
  const Result result = Blockhost("check '" + folder.string() + "' --only shape --format json --no-sandbox",
                                  "BLOCKHOST_WINE_PATH=" + installed.wine.string() + " WINEPREFIX=" + prefix.string(),
                                  installed.blockhost.string());
  EXPECT_EQ(result.status, 4) << result.err;
  EXPECT_NE(result.err.find("blockhost: preparing the Windows loader, about a minute the first time"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::exists(prefix / "system.reg"));
  const nlohmann::json report = JsonOf(result);
  ASSERT_EQ(report["plugins"].size(), 3u) << result.out;
  const fs::path bin = installed.blockhost.parent_path();
  const std::string loaders[] = {
      (installed.wine / "wine").string() + " " + (bin / "windows-32/blockhost.exe").string(), "blockhost",
      (installed.wine / "wine64").string() + " " + (bin / "windows-64/blockhost.exe").string()};
  for (std::size_t i = 0; i < 3; ++i) {
    const nlohmann::json& plugin = report["plugins"][i];
    SCOPED_TRACE(plugin["plugin"].get<std::string>());
    EXPECT_EQ(plugin["loader"], loaders[i]);
    EXPECT_EQ(plugin["platform"], kOwnPlatform) << "the platform the worker says it is";
    EXPECT_EQ(plugin.value("output", "").find("created the configuration directory"), std::string::npos);
  }
  EXPECT_EQ(report["plugins"][1]["result"], "pass");

  // The 32-bit loader's qemu-user reservation is held to what a 32-bit
  // Windows program needs, where it costs a minute at every start; the
  // 64-bit loader's too where only 32-bit programs run through qemu (an
  // x86-64 blockhost's machine), and one that the user set is kept.
  const auto reserved = [&](const char* loader) { return ReadFile(installed.wine / (std::string(loader) + ".qemu")); };
  EXPECT_EQ(reserved("wine"), "0x82000000\n");
#if defined(__x86_64__)
  EXPECT_EQ(reserved("wine64"), "0x82000000\n");
#else
  EXPECT_EQ(reserved("wine64"), "\n");
#endif
  const Result own = Blockhost("check '" + (folder / "SPLIT32.DLL").string() + "' --only shape --no-sandbox",
                               "BLOCKHOST_WINE_PATH=" + installed.wine.string() + " WINEPREFIX=" + prefix.string() +
                                   " QEMU_RESERVED_VA=0xa0000000",
                               installed.blockhost.string());
  EXPECT_EQ(reserved("wine"), "0xa0000000\n") << own.err;
}

// Without wine, a Windows DLL is an error in each of its checks that says
// what the file is and what to install, with the status of a worker that
// could not start; names are found whatever their case, and the native
// plug-in beside it is checked as ever.
TEST(BlockhostLoader, WithoutWineAWindowsDllSaysWhatToInstall) {
  const Installed& installed = InstalledLayout();
  const fs::path folder = FolderOf(
      "no_wine", {{kPe32, "PAIRSPLIT_R1.DLL"}, {fs::path(ProgramFolder()) / "remainder_r2.so", "REMAINDER_R2.SO"}});
  const fs::path junit = WorkFolder() / "no_wine.xml";
  const Result result = Blockhost("check '" + folder.string() + "' --format json --junit " + junit.string(),
                                  "BLOCKHOST_WINE_PATH=", installed.blockhost.string());
  EXPECT_EQ(result.status, 14) << result.err;
  const nlohmann::json report = JsonOf(result);
  ASSERT_EQ(report["plugins"].size(), 2u) << result.out;
  const nlohmann::json& dll = report["plugins"][0];
  EXPECT_EQ(dll["plugin"], (folder / "PAIRSPLIT_R1.DLL").string());
  EXPECT_EQ(dll["loaded"], false);
  EXPECT_EQ(dll["exit_status"], 14);
  const std::string why = (folder / "PAIRSPLIT_R1.DLL").string() +
                          " is an i386 PE32 DLL (32-bit Windows), and this machine has no wine to run its worker: "
                          "install wine with its 32-bit half, or pass --worker-command; on Debian and Ubuntu: " +
                          Sudo() + "dpkg --add-architecture i386 && " + Sudo() + "apt-get update && " + Sudo() +
                          "apt-get install -y wine wine32:i386";
  EXPECT_EQ(dll["error"], why);
  const std::vector<std::string> names = CheckNames();
  ASSERT_EQ(dll["checks"].size(), names.size());
  for (const nlohmann::json& check : dll["checks"]) {
    EXPECT_EQ(check["result"], "fail");
    EXPECT_EQ(check["ending"], "no-worker");
    EXPECT_EQ(check["detail"], why);
  }
  const nlohmann::json& native = report["plugins"][1];
  EXPECT_EQ(native["result"], "pass") << native.dump(2);
  EXPECT_EQ(native["loader"], "blockhost");
  EXPECT_EQ(native["platform"], kOwnPlatform);
  const std::string xml = ReadFile(junit);
  EXPECT_NE(xml.find("errors=\"" + std::to_string(names.size()) + "\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<property name=\"loader\" value=\"blockhost\"/>"), std::string::npos) << xml;
}

// Stand-ins for wine as Debian installs it, in a folder of their own for
// BLOCKHOST_WINE_PATH. `wine` and `wine64` make a prefix as wine does, with
// drive_c/windows/syswow64 for the 32-bit half, filled only where
// `complete`; each worker they start is noted in the prefix's file
// `starts` (the prefix is wine's to write, whatever confines it). Where not
// `complete` they stand for wine without its 32-bit half: Debian's
// /usr/bin/wine then runs wine64, which cannot start a 32-bit program and,
// with WINEDEBUG=-all, ends with status 0 saying nothing. Where `complete`,
// a worker starts only in a prefix whose 32-bit half is there, else says
// what wine says and ends; and lib/wine is a 32-bit x86 program, as
// Debian's wine32 puts /usr/lib/wine/wine beside the script /usr/bin/wine.
std::string WineStandIns(const std::string& name, bool complete) {
  const fs::path folder = WorkFolder() / name;
  fs::remove_all(folder);
  fs::create_directories(folder / "lib");
  const std::string worker = (fs::path(ProgramFolder()) / "blockhost").string();
  for (const char* loader : {"wine", "wine64"}) {
    const fs::path path = folder / loader;
    std::ofstream script(path);
    script << "#!/bin/sh\n"
              "wow64=\"$WINEPREFIX/drive_c/windows/syswow64\"\n"
              "if [ \"$1\" = wineboot ]; then mkdir -p \"$wow64\" && touch \"$WINEPREFIX/system.reg\";"
           << (complete ? " touch \"$wow64/kernel32.dll\";" : "")
           << " exit; fi\n"
              "echo start >> \"$WINEPREFIX/starts\"\n";
    if (complete)
      script << "if [ ! -e \"$wow64/kernel32.dll\" ]; then\n"
                "  echo 'wine: could not load kernel32.dll, status c0000135' >&2; exit 53\n"
                "fi\n"
                "shift\n"
                "exec '"
             << worker << "' \"$@\"\n";
    else
      script << "exit 0\n";
    script.close();
    fs::permissions(path, fs::perms::owner_all);
  }
  if (complete) fs::copy_file(fs::path(VEXB_IMAGE_CORPUS_DIR) / "elf32.so", folder / "lib" / "wine");
  return folder.string() + ":" + (folder / "lib").string();
}

// A prefix as wine64 made it before wine32 was installed: its syswow64
// holds no 32-bit DLL. `mark` says blockhost made it.
void StalePrefix(const fs::path& prefix, bool mark) {
  fs::remove_all(prefix);
  fs::create_directories(prefix / "drive_c" / "windows" / "syswow64");
  std::ofstream(prefix / "system.reg") << "WINE REGISTRY Version 2\n";
  if (mark) std::ofstream(prefix / "blockhost-made") << "made\n";
}

// How many workers the stand-in loaders started in `prefix`.
std::size_t Starts(const fs::path& prefix) {
  const std::string text = ReadFile(prefix / "starts");
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Wine without its 32-bit half: blockhost finds it out before any check, in
// one worker for all the plug-ins of that kind, and stops each of them with
// one reason that names what is missing and the command that installs it,
// with the status of a worker that could not start and both reports
// written; a plug-in of its own kind is checked as ever.
TEST(BlockhostLoader, WineWithoutIts32BitHalfNamesTheCommandThatInstallsIt) {
  const Installed& installed = InstalledLayout();
  const std::string wine = WineStandIns("wine64_alone", false);
  const fs::path cache = WorkFolder() / "wine64_alone_cache";
  fs::remove_all(cache);
  const fs::path folder =
      FolderOf("wine64_alone_plugins",
               {{kPe32, "a.dll"}, {kPe32, "b.dll"}, {fs::path(ProgramFolder()) / "remainder_r2.so", "c.so"}});
  const fs::path junit = WorkFolder() / "wine64_alone.xml";
  const Result result = Blockhost("check '" + folder.string() + "' --format json -j 2 --junit " + junit.string(),
                                  "BLOCKHOST_WINE_PATH=" + wine + " WINEPREFIX= XDG_CACHE_HOME=" + cache.string(),
                                  installed.blockhost.string());
  EXPECT_EQ(result.status, 14) << result.err;
  // One worker asked for every plug-in of its kind, and one more to hold the
  // sandbox's wine session, which did not start either and is not the reason
  // given.
  EXPECT_EQ(Starts(cache / "vexblocks" / "wine"), 2u) << result.err;
  EXPECT_EQ(result.err.find("sandbox"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("making it again"), std::string::npos) << result.err;
  const std::string command = Sudo() + "dpkg --add-architecture i386 && " + Sudo() + "apt-get update && " + Sudo() +
                              "apt-get install -y wine32:i386";
  const nlohmann::json report = JsonOf(result);
  ASSERT_EQ(report["plugins"].size(), 3u) << result.out;
  for (const char* name : {"a.dll", "b.dll"}) {
    const std::string path = (folder / name).string();
    const std::string why = path +
                            ": this machine's wine has no 32-bit half (wine32), without which no 32-bit Windows "
                            "program starts: the worker process did not start (ended the process itself with status "
                            "0); install it, on Debian and Ubuntu: " +
                            command;
    const nlohmann::json& dll = report["plugins"][name[0] == 'a' ? 0 : 1];
    EXPECT_EQ(dll["exit_status"], 14);
    EXPECT_EQ(dll["error"], why);
    for (const nlohmann::json& check : dll["checks"]) {
      EXPECT_EQ(check["ending"], "no-worker");
      EXPECT_EQ(check["detail"], why);
    }
  }
  EXPECT_EQ(report["plugins"][2]["result"], "pass");
  EXPECT_NE(
      ReadFile(junit).find("install it, on Debian and Ubuntu: " + Sudo() + "dpkg --add-architecture i386 &amp;&amp;"),
      std::string::npos)
      << "no JUnit report, or one without the command";

  // The text ends the line with the command, as a user copies it.
  const Result text = Blockhost("shape --no-sandbox '" + (folder / "a.dll").string() + "'",
                                "BLOCKHOST_WINE_PATH=" + wine + " WINEPREFIX= XDG_CACHE_HOME=" + cache.string(),
                                installed.blockhost.string());
  EXPECT_EQ(text.status, 14);
  EXPECT_NE(text.err.find(command + "\n"), std::string::npos) << text.err;
}

// A prefix that blockhost made and in which no worker starts (made by wine64
// before wine32 was installed) is made again, once, saying so; the next run
// finds it sound. A WINEPREFIX of the user's in the same state is never
// changed: the reason says what is wrong with it and how to mend it, for
// every command that starts workers.
TEST(BlockhostLoader, AStalePrefixOfBlockhostsOwnIsMadeAgainAndAUsersIsLeftAlone) {
  const Installed& installed = InstalledLayout();
  const std::string wine = WineStandIns("wine_complete", true);
  const fs::path cache = WorkFolder() / "stale_cache";
  const fs::path own = cache / "vexblocks" / "wine";
  StalePrefix(own, true);
  const std::string environment = "BLOCKHOST_WINE_PATH=" + wine + " WINEPREFIX= XDG_CACHE_HOME=" + cache.string();
  // The stand-in worker, this build's blockhost, starts but cannot load a
  // DLL: status 4 says that a worker started.
  const Result remade =
      Blockhost("check " + kPe32.string() + " --only shape --no-sandbox", environment, installed.blockhost.string());
  EXPECT_EQ(remade.status, 4) << remade.out << remade.err;
  EXPECT_NE(remade.err.find("blockhost: the wine prefix " + own.string() +
                            ", which blockhost made, has no 32-bit half (drive_c/windows/syswow64 holds no "
                            "kernel32.dll: it was made while wine had none), and no worker starts in it: the worker "
                            "process did not start (ended the process itself with status 53), printing \"wine: could "
                            "not load kernel32.dll, status c0000135\": making it again\n"),
            std::string::npos)
      << remade.err;
  EXPECT_NE(remade.err.find("blockhost: preparing the Windows loader"), std::string::npos) << remade.err;
  EXPECT_TRUE(fs::exists(own / "drive_c/windows/syswow64/kernel32.dll"));
  const Result again =
      Blockhost("check " + kPe32.string() + " --only shape --no-sandbox", environment, installed.blockhost.string());
  EXPECT_EQ(again.status, 4) << again.err;
  EXPECT_EQ(again.err.find("blockhost: "), std::string::npos) << "nothing to make: " << again.err;

  const fs::path users = WorkFolder() / "users_prefix";
  StalePrefix(users, false);
  std::ofstream(users / "drive_c" / "mine.txt") << "the user's\n";
  const std::string given = "BLOCKHOST_WINE_PATH=" + wine + " WINEPREFIX=" + users.string();
  const std::string why = "no worker starts in the wine prefix " + users.string() +
                          " (WINEPREFIX), which has no 32-bit half (drive_c/windows/syswow64 holds no kernel32.dll: "
                          "it was made while wine had none): the worker process did not start (ended the process "
                          "itself with status 53), printing \"wine: could not load kernel32.dll, status c0000135\"; "
                          "blockhost never changes a prefix of yours: make it again (mv " +
                          users.string() + " " + users.string() + ".old && WINEPREFIX=" + users.string() + " " +
                          wine.substr(0, wine.find(':')) +
                          "/wine64 wineboot --init), or unset WINEPREFIX for a prefix of blockhost's own";
  for (const char* command : {"check", "shape", "run"}) {
    SCOPED_TRACE(command);
    const Result result =
        Blockhost(std::string(command) + " --no-sandbox " + kPe32.string(), given, installed.blockhost.string());
    EXPECT_EQ(result.status, 14);
    EXPECT_NE((result.out + result.err).find(kPe32.string() + ": " + why), std::string::npos)
        << result.out << result.err;
    EXPECT_EQ(result.err.find("making it again"), std::string::npos) << result.err;
  }
  EXPECT_EQ(ReadFile(users / "drive_c" / "mine.txt"), "the user's\n");
  EXPECT_FALSE(fs::exists(users / "drive_c/windows/syswow64/kernel32.dll"));
  EXPECT_FALSE(fs::exists(users / "blockhost-made"));
}

// A file that no worker here can load is refused from its bytes, saying
// what it is, before any worker starts: the stand-in 32-bit Windows
// blockhost of --worker-command could not start at all, which would end in
// status 14.
TEST(BlockhostLoader, RefusesFromItsBytesAFileNoWorkerLoads) {
  const std::string windows32 =
      " --worker-command '" + (InstalledLayout().blockhost.parent_path() / "windows-32/blockhost.exe").string() + "'";
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"shape " + WriteFile("TEXT.DLL", "not a library\n").string(),
       "TEXT.DLL: cannot be loaded: not an executable image (neither a PE nor an ELF image"},
      {"shape " + kPe64.string() + windows32,
       "pe_x86_64.dll: cannot be loaded: an x86-64 PE32+ DLL (64-bit Windows), which the workers of "
       "--worker-command, a windows-32 blockhost, cannot load"},
      {"shape remainder_r2.so" + windows32,
       "remainder_r2.so: cannot be loaded: an x86-64 ELF64 shared object (64-bit Linux), which the workers of "
       "--worker-command, a windows-32 blockhost, cannot load"},
      {"check --in-process " + kPe32.string(),
       "pe_i686.dll: cannot be loaded: an i386 PE32 DLL (32-bit Windows), which this linux-64 process cannot "
       "load"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result result = Blockhost(c.arguments);
    EXPECT_EQ(result.status, 4);
    EXPECT_NE((result.err + result.out).find(c.message), std::string::npos) << result.err << result.out;
  }
}

// Every command reads each file it is given as inspect does before any
// worker starts: a FIFO, a device or a folder is refused unread (a FIFO
// opened for reading would block), a file cut short is refused in inspect's
// words, and the kind of an image that is no plug-in is named (an
// executable, a library without the entry point, a DLL of a width no worker
// here loads). check writes its reports all the same.
TEST(BlockhostLoader, EveryCommandReadsEachFileAsInspectDoesFirst) {
  const fs::path fifo = WorkFolder() / "p.dll";
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = WorkFolder() / "folder.so";
  fs::create_directories(folder);
  const std::string elf = ReadFile(fs::path(ProgramFolder()) / "remainder_r2.so");
  const std::string pe = ReadFile(kPe32);
  // The DLL bit of the file header's characteristics cleared: an EXE.
  std::string exe = pe;
  const std::size_t characteristics = std::size_t(static_cast<unsigned char>(pe[0x3C])) + 4 + 18;
  exe[characteristics + 1] = char(exe[characteristics + 1] & ~0x20);
  struct Case {
    std::string file;
    int status;
    std::string message;  // the error says this, after the file's path
    bool folder = false;  // where check and fuzz search a folder for plug-ins instead
  };
  const Case cases[] = {
      {fifo.string(), 4, ": cannot be loaded: not a regular file but a FIFO: only regular files are read"},
      {"/dev/zero", 4, ": cannot be loaded: not a regular file but a character device: only regular files are read"},
      {folder.string(), 4, ": cannot be loaded: not a regular file but a folder: only regular files are read", true},
      {WriteFile("cut_2000.so", elf.substr(0, 2000)).string(), 4,
       ": cannot be loaded: not an executable image (the ELF section headers at 0x"},
      {WriteFile("cut_1000.dll", pe.substr(0, 1000)).string(), 4,
       ": cannot be loaded: an i386 PE32 DLL (32-bit Windows): the imports cannot be read: the import directory at "
       "0x3F0 needs 4 bytes, but the file ends at 0x3E8 (truncated)"},
      {WriteFile("program.exe", exe).string(), 4, ": cannot be loaded: an i386 PE32 executable, not a DLL"},
      {kPe64.string(), 14, " is an x86-64 PE32+ DLL (64-bit Windows), and no windows-64 blockhost.exe is installed"},
      {"test-plugins/no_entry_point.so", 5,
       ": " + kOwnKind +
           " that exports no vexbcppBlockEntryPoint (1 exports [vexbcppOtherFunction] instead of "
           "vexbcppBlockEntryPoint alone)"},
  };
  const fs::path json = WorkFolder() / "refused.json", junit = WorkFolder() / "refused.xml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string error = c.file + c.message;
    for (const std::string command : {"run", "shape", "fuzz --runs 1", "check"}) {
      SCOPED_TRACE(command);
      const bool reports = command != "run" && command != "shape";
      if (reports && c.folder) continue;
      fs::remove(json);
      fs::remove(junit);
      const Result result = Blockhost(command + " '" + c.file + "'" +
                                      (reports ? " --json " + json.string() + " --junit " + junit.string() : ""));
      EXPECT_EQ(result.status, c.status) << result.err;
      if (!reports) {
        EXPECT_NE(result.err.find(error), std::string::npos) << result.err;
        continue;
      }
      EXPECT_NE(result.out.find(error), std::string::npos) << result.out;
      const nlohmann::json report = nlohmann::json::parse(ReadFile(json), nullptr, false);
      ASSERT_TRUE(report.is_object()) << ReadFile(json);
      ASSERT_EQ(report["plugins"].size(), 1u);
      EXPECT_EQ(report["plugins"][0]["error"].get<std::string>().rfind(error, 0), 0u) << report.dump(2);
      EXPECT_EQ(report["plugins"][0]["exit_status"], c.status);
      EXPECT_NE(ReadFile(junit).find(c.message.substr(2, 40)), std::string::npos) << ReadFile(junit);
    }
  }
}

// Arguments that mix a good plug-in, a folder without plug-ins, a missing
// file and a FIFO are each reported in their place, in every format; the
// good one is checked, and the status is the worst of them.
TEST(Blockhost, CheckReportsEachArgumentInItsPlace) {
  const fs::path empty = WorkFolder() / "mixed_empty";
  fs::create_directories(empty);
  const fs::path fifo = WorkFolder() / "mixed.dll";
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path json = WorkFolder() / "mixed.json", junit = WorkFolder() / "mixed.xml";
  for (const char* command : {"check", "fuzz --runs 4"}) {
    SCOPED_TRACE(command);
    const Result result = Blockhost(std::string(command) + " remainder_r2.so " + empty.string() + " missing.so " +
                                    fifo.string() + " --json " + json.string() + " --junit " + junit.string());
    // A folder with nothing to check is worse than a missing file or one
    // that cannot be loaded, each of which is worse than a failed check.
    EXPECT_EQ(result.status, 12) << result.err;
    const std::string folder = empty.string() + ": a folder with no .dll or .so files";
    const std::string lines[] = {"\nPASS  remainder_r2.so: ", "\nFAIL  " + empty.string() + ": not checked: " + folder,
                                 "\nFAIL  missing.so: not checked: missing.so: no such file",
                                 "\nFAIL  " + fifo.string() + ": not checked: " + fifo.string() +
                                     ": cannot be loaded: not a regular file but a FIFO",
                                 "\n1 of 4 plug-ins passed\n"};
    std::size_t at = 0;
    for (const std::string& line : lines) {
      const std::size_t found = result.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << result.out;
      if (found != std::string::npos) at = found;
    }
    const nlohmann::json report = nlohmann::json::parse(ReadFile(json));
    ASSERT_EQ(report["plugins"].size(), 4u);
    EXPECT_EQ(report["plugins"][0]["result"], "pass");
    const int statuses[] = {0, 12, 3, 4};
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(report["plugins"][i]["exit_status"], statuses[i]) << i;
    EXPECT_EQ(report["plugins"][1]["error"], folder);
    const std::string xml = ReadFile(junit);
    EXPECT_NE(xml.find("<error message=\"" + folder + "\" type=\"load\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("missing.so: no such file"), std::string::npos) << xml;
  }
  // The order does not change the status.
  EXPECT_EQ(Blockhost("check missing.so remainder_r2.so " + empty.string()).status, 12);
  EXPECT_EQ(Blockhost("check " + fifo.string() + " missing.so").status, 4);
}

// A run that finds nothing to check still writes the JSON and JUnit files
// it was asked for, saying why, for the CI server that looks for them.
TEST(Blockhost, NothingToCheckStillWritesBothReports) {
  const fs::path empty = WorkFolder() / "nothing";
  fs::create_directories(empty);
  struct Case {
    std::string arguments;
    std::string reason;
  };
  const Case cases[] = {
      {"check " + empty.string(), "a folder with no .dll or .so files"},
      {"fuzz " + empty.string(), "a folder with no .dll or .so files"},
      {"inspect " + empty.string(), "a folder with no .dll or .so files"},
      {"check remainder_r2.so --only storage --skip storage", "leave no check to run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const fs::path json = WorkFolder() / "nothing.json", junit = WorkFolder() / "nothing.xml";
    fs::remove(json);
    fs::remove(junit);
    const Result result = Blockhost(c.arguments + " --json " + json.string() + " --junit " + junit.string());
    EXPECT_EQ(result.status, 12) << result.err;
    const nlohmann::json report = nlohmann::json::parse(ReadFile(json), nullptr, false);
    ASSERT_TRUE(report.is_object()) << ReadFile(json);
    EXPECT_EQ(report["plugins"].size(), 0u);
    EXPECT_EQ(report["result"], "fail");
    EXPECT_NE(report.value("error", "").find(c.reason), std::string::npos) << report.dump(2);
    const std::string xml = ReadFile(junit);
    EXPECT_NE(xml.find(" tests=\"0\""), std::string::npos) << xml;
    EXPECT_NE(xml.find(c.reason), std::string::npos) << xml;
  }
}

}  // namespace
}  // namespace vexb::test
