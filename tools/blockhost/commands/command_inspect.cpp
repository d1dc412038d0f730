// blockhost inspect: what a plug-in file is, read from its bytes without
// loading it, so that any platform can judge any plug-in's file (a Linux
// pipeline the Windows DLLs). Each fact that a host's loader or an integrator
// relies on (image/facts.h) is one line of the report, pass or fail.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include <vexblocks/service_names.h>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "core/text.h"
#include "image/facts.h"
#include "report/report.h"

namespace vexb::blockhost {

namespace {

// Its lines of the usage, and what --help says it does.
constexpr const char* kInspectUsage =
    R"(  blockhost inspect PLUGIN|FOLDER... [--manifest FILE.tsv] [--machine i386|x86-64]
                       [--format text|json|tsv] [--json FILE] [--junit FILE]
)";
constexpr const char* kInspectHelp =
    R"(inspect reads plug-in files (a folder: every .dll and .so file in it) without loading them, on any
        platform, and prints PASS or FAIL per fact and one summary line per file. A PE DLL: its
        format and machine (i386 PE32 or x86-64 PE32+; --machine requires one), its type (an
        executable image, a DLL, 32-bit words in PE32), one export, vexbcppBlockEntryPoint, its
        imports (KERNEL32.dll and msvcrt.dll only, with GetModuleHandleA, GetProcAddress, malloc
        and free), the block of host service names it binds (rows 1 to 534: revision 1; 1 to 545:
        revision 2), its size (at most 64 KiB, a signature not counted), its DllCharacteristics
        (ASLR, NX and, in PE32, noSEH), its certificate table (an Authenticode signature's place,
        read, not verified: unsigned passes, a table past the file's end fails) and its version
        resource (FILEVERSION and PRODUCTVERSION equal, FileVersion and
        ProductVersion their text, FILETYPE VFT_DLL, OriginalFilename the file's name, a
        FileDescription naming the revision, a ProductName). An ELF shared object: its format,
        machine, type, one exported dynamic symbol, vexbcppBlockEntryPoint, the libraries it needs
        (the C and C++ runtimes only) and its service names. --manifest FILE.tsv (a build's
        deliverables.tsv: deliverable, model, revision, version) also holds each file to its row
        (the row of its name without extension): the revision, the version and the model named
        in the FileDescription. A file that is no PE or ELF image, or is cut short, fails its
        format or the fact whose table it cannot read. Every export name counts, a second name
        of an entry too. Only regular files of at most 64 MiB are read (a FIFO or a device is
        refused unread); a folder without plug-in files among other arguments is reported in its
        place. --format, --json and --junit as for check; --format tsv prints a row of facts per
        file instead: deliverable, rev, signature, machine, type, export, imports, names, bytes,
        version, flags, variables (empty where the file has none, "?" for a table that could not
        be read).
)";

struct InspectOptions {
  std::vector<std::string> paths;       // plug-in files, or folders of them
  std::optional<std::string> manifest;  // deliverables.tsv: what each file should be
  std::optional<std::string> machine;   // the machine required (i386, x86-64)
  std::string format = "text";          // or json, or tsv (a row of facts per file), on standard output
  std::optional<std::string> json_file;
  std::optional<std::string> junit_file;
};

// deliverables.tsv: a header row naming its columns, then a row per
// deliverable; the columns used are deliverable, model, revision and version.
std::map<std::string, ManifestRow> ReadManifest(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Error(kBadCsv, path + ": cannot be read");
  // A line's cells, without the line end of a file written on Windows.
  const auto cells = [](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Split(line, '\t');
  };
  std::string line;
  std::getline(file, line);
  const std::vector<std::string> header = cells(line);
  const auto column = [&](const char* name) {
    const auto at = std::find(header.begin(), header.end(), name);
    if (at == header.end()) throw Error(kBadCsv, path + ": line 1: no column " + std::string(name));
    return std::size_t(at - header.begin());
  };
  const std::size_t name = column("deliverable"), model = column("model"), revision = column("revision"),
                    version = column("version");
  std::map<std::string, ManifestRow> rows;
  for (int number = 2; std::getline(file, line); ++number) {
    if (line.empty() || line == "\r") continue;
    const std::vector<std::string> row = cells(line);
    const int number_of_revision =
        row.size() == header.size() && row[revision].size() == 1 ? row[revision][0] - '0' : 0;
    if (FindRevision(number_of_revision) == nullptr)
      throw Error(kBadCsv, path + ": line " + std::to_string(number) + ": not a deliverable's row");
    rows[row[name]] = {row[model], number_of_revision, row[version]};
  }
  return rows;
}

// The file read for its facts, when it exists: each file to its manifest row
// where a manifest was given.
std::optional<Inspection> InspectFile(const std::string& path, const std::map<std::string, ManifestRow>* manifest,
                                      const InspectOptions& options) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  const ManifestRow* expected = nullptr;
  if (manifest)
    if (const auto row = manifest->find(Stem(path)); row != manifest->end()) expected = &row->second;
  return Inspect(path, expected, manifest != nullptr, options.machine);
}

// A file's report: every fact of it that applies, and what was read; a file
// that does not exist (`read` null) is not read.
PluginOutcome Outcome(const std::string& path, const Inspection* read) {
  PluginOutcome outcome;
  outcome.plugin = path;
  outcome.image = Json::object();
  if (read == nullptr) {
    outcome.load_status = kMissingFile;
    outcome.load_error = path + ": no such file";
    return outcome;
  }
  for (const Fact& fact : Facts())
    if (fact.applies(*read)) {
      CheckOutcome& found = outcome.checks.emplace_back();
      found.name = fact.name;
      found.verdict = fact.judge(*read);
    }
  outcome.image = InspectionJson(*read);
  return outcome;
}

// Reads every plug-in file of options.paths (files, or folders whose .dll
// and .so files are all read) without loading it and reports each fact
// found, pass or fail. Answers kOk when every fact of every file passed,
// else the worst status of the files not read (kMissingFile for a file that
// does not exist, kNothingChecked for a folder without plug-in files:
// Worst), else kCheckFailed.
int InspectCommand(const InspectOptions& options) {
  const bool json = options.format == "json", tsv = options.format == "tsv";
  std::map<std::string, ManifestRow> manifest;
  if (options.manifest) manifest = ReadManifest(*options.manifest);
  // A folder without a plug-in file among other arguments is reported as
  // such in its place, and the others are still read.
  const std::vector<PluginFile> files = FilesToReport(options.paths, PluginExtensions(), json, options.json_file,
                                                      options.junit_file, "blockhost inspect");
  std::vector<PluginOutcome> outcomes;
  if (tsv) std::printf("%s\n", kTsvColumns);
  for (const PluginFile& file : files) {
    std::optional<Inspection> read;
    if (file.nothing) {
      outcomes.push_back(NothingIn(file));
      outcomes.back().image = Json::object();
    } else {
      read = InspectFile(file.path, options.manifest ? &manifest : nullptr, options);
      outcomes.push_back(Outcome(file.path, read ? &*read : nullptr));
    }
    if (tsv)
      std::printf("%s\n", Join(TsvCells(file.path, read ? &*read : nullptr), "\t").c_str());
    else if (!json)
      std::fputs(PluginText(outcomes.back(), files.size() > 1).c_str(), stdout);
  }
  if (!json && !tsv && files.size() > 1) std::fputs(OverallText(outcomes).c_str(), stdout);
  return FinishReport(outcomes, json, options.json_file, options.junit_file, "blockhost inspect");
}

}  // namespace

Command AddInspectCommand(CLI::App& app) {
  const auto options = std::make_shared<InspectOptions>();
  CLI::App* inspect = app.add_subcommand("inspect", "read plug-in files without loading them and report each fact");
  inspect->add_option("PLUGIN", options->paths, "plug-in files, or folders of them")->required()->type_name("PATH");
  inspect->add_option("--manifest", options->manifest, "hold each file to its row of this deliverables.tsv")
      ->type_name("FILE.tsv");
  inspect->add_option("--machine", options->machine, "require this machine")
      ->check(CLI::IsMember({"i386", "x86-64"}).description(""))
      ->type_name("i386|x86-64");
  inspect->add_option("--format", options->format, "report format on standard output")
      ->check(CLI::IsMember({"text", "json", "tsv"}).description(""))
      ->type_name("text|json|tsv");
  inspect->add_option("--json", options->json_file, "write the report as JSON to this file as well")->type_name("FILE");
  inspect->add_option("--junit", options->junit_file, "write the report as JUnit XML to this file")->type_name("FILE");
  return {inspect, [options] { return InspectCommand(*options); }, kInspectUsage, kInspectHelp};
}

}  // namespace vexb::blockhost
