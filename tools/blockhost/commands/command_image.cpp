// blockhost inspect: what a plug-in file is, read from its bytes without
// loading it, so that any platform can judge any plug-in's file (a Linux
// pipeline the Windows DLLs). Each fact that a host's loader or an integrator
// relies on is one line of the report, pass or fail.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "commands/command_line.h"
#include "commands/commands.h"
#include "image/image.h"
#include "report/report.h"
#include <vexblocks/service_names.h>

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

constexpr const char* kEntryPoint = "vexbcppBlockEntryPoint";
// A plug-in links its runtime in, so that it needs nothing from Windows but
// its system DLLs; and these functions are what the binding at load uses.
constexpr const char* kSystemDlls[] = {"KERNEL32.dll", "msvcrt.dll"};
constexpr const char* kRequiredImports[][2] = {{"KERNEL32.dll", "GetModuleHandleA"},
                                               {"KERNEL32.dll", "GetProcAddress"},
                                               {"msvcrt.dll", "malloc"},
                                               {"msvcrt.dll", "free"}};
// An ELF plug-in may need the C and C++ runtimes (and a sanitizer's, in such
// a build) and nothing else: it links against nothing of this system.
constexpr const char* kRuntimeLibraries[] = {"libc.so",      "libm.so",     "libdl.so",  "libpthread.so", "librt.so",
                                             "libstdc++.so", "libgcc_s.so", "libc++.so", "libc++abi.so",  "ld-linux",
                                             "libasan.so",   "libubsan.so", "libtsan.so"};
// The size a 32-bit Windows plug-in stays within: the C++ runtime's
// exception machinery, which no plug-in uses, stays out.
constexpr std::uint64_t kMaxBytes = 65536;

// PE characteristics and DllCharacteristics bits, by the names the report
// gives them.
constexpr std::pair<std::uint16_t, const char*> kTypeBits[] = {{0x0002, "image"}, {0x0100, "32-bit"}, {0x2000, "DLL"}};
constexpr std::pair<std::uint16_t, const char*> kFlagBits[] = {{0x0040, "ASLR"}, {0x0100, "NX"}, {0x0400, "noSEH"}};

// What a manifest row says a deliverable is.
struct Expected {
  std::string model;  // its C++ name, e.g. vexb::models::PairSplit
  int revision = 0;
  std::string version;
};

std::string Join(const std::vector<std::string>& words, const char* separator) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
  return text;
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// deliverables.tsv: a header row naming its columns, then a row per
// deliverable; the columns used are deliverable, model, revision and version.
std::map<std::string, Expected> ReadManifest(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw Fatal{kBadCsv, path + ": cannot be read"};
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
    if (at == header.end()) throw Fatal{kBadCsv, path + ": line 1: no column " + std::string(name)};
    return std::size_t(at - header.begin());
  };
  const std::size_t name = column("deliverable"), model = column("model"), revision = column("revision"),
                    version = column("version");
  std::map<std::string, Expected> rows;
  for (int number = 2; std::getline(file, line); ++number) {
    if (line.empty() || line == "\r") continue;
    const std::vector<std::string> row = cells(line);
    const int number_of_revision =
        row.size() == header.size() && row[revision].size() == 1 ? row[revision][0] - '0' : 0;
    if (FindRevision(number_of_revision) == nullptr)
      throw Fatal{kBadCsv, path + ": line " + std::to_string(number) + ": not a deliverable's row"};
    rows[row[name]] = {row[model], number_of_revision, row[version]};
  }
  return rows;
}

// Dotted numbers ("1.0.0") as the four of a version resource, missing ones 0;
// false when the text is no such version.
bool VersionNumbers(const std::string& text, std::uint16_t (&numbers)[4]) {
  std::fill(std::begin(numbers), std::end(numbers), std::uint16_t(0));
  std::size_t index = 0;
  unsigned long value = 0;
  bool digit = false;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (!digit || index >= 4) return false;
      numbers[index++] = std::uint16_t(value);
      value = 0;
      digit = false;
    } else if (text[i] >= '0' && text[i] <= '9' && value < 65536) {
      value = value * 10 + unsigned(text[i] - '0');
      digit = true;
      if (value > 65535) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::string VersionText(const std::uint16_t (&numbers)[4]) {
  return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) + "." +
         std::to_string(numbers[3]);
}

// The facts of one file, in report order.
class Facts {
 public:
  explicit Facts(PluginOutcome& outcome) : outcome_(outcome) {}
  void Add(const char* name, bool passed, std::string detail) {
    CheckOutcome& fact = outcome_.checks.emplace_back();
    fact.name = name;
    fact.verdict = passed ? Pass(std::move(detail)) : Fail(std::move(detail));
  }

 private:
  PluginOutcome& outcome_;
};

// The names fact, the same for both formats: the block of host service names
// the plug-in binds, and so its framework revision.
void ServiceNames(Facts& facts, Json& found, std::string_view bytes, const Expected* expected, int& revision) {
  static const std::vector<std::string_view> names(kServiceNames.begin(), kServiceNames.end());
  const std::size_t rows = image::NameBlockRun(bytes, names);
  found["service_names"] = rows;
  revision = 0;
  std::string known;  // "revision 1 has rows 1 to 534 and revision 2 rows 1 to 545"
  for (const RevisionFacts& r : kRevisions) {
    if (rows == r.services) revision = r.number;
    known += std::string(known.empty() ? "revision " : " and revision ") + std::to_string(r.number) +
             (known.empty() ? " has rows 1 to " : " rows 1 to ") + std::to_string(r.services);
  }
  found["revision"] = revision == 0 ? Json(nullptr) : Json(revision);
  if (rows == 0) {
    facts.Add("names", false,
              "no block of host service names (no \"" + std::string(names[0]) + "\" followed by the next rows)");
  } else if (revision == 0) {
    facts.Add("names", false,
              "the block of host service names stops after row " + std::to_string(rows) + " (" +
                  std::string(names[rows - 1]) + "), where " + known);
  } else {
    const std::string found_names =
        std::to_string(rows) + " names, rows 1 to " + std::to_string(rows) + ": revision " + std::to_string(revision);
    if (expected && expected->revision != revision) {
      facts.Add("names", false, found_names + ", but the manifest says revision " + std::to_string(expected->revision));
    } else {
      facts.Add("names", true, found_names);
    }
  }
}

// A table as the JSON report gives it: what was read (an empty list where
// the file has none), or, where it could not be read, why, in its place.
Json Table(const Json& value, const std::string& error) {
  if (!error.empty()) return {{"error", error}};
  return value;
}

// The names of a list for a fact's detail: all of a short list; of a long
// one the first few and every name in `keep`, with the count of the rest.
std::string Names(const std::vector<std::string>& names, const char* keep) {
  constexpr std::size_t kShown = 8;
  if (names.size() <= kShown) return Join(names, ", ");
  std::vector<std::string> shown(names.begin(), names.begin() + kShown);
  for (std::size_t i = kShown; i < names.size(); ++i)
    if (names[i] == keep) shown.push_back(names[i]);
  return Join(shown, ", ") + ", and " + std::to_string(names.size() - shown.size()) + " more";
}

void ExportFact(Facts& facts, Json& found, const image::Image& read) {
  found["exports"] = Table(read.exports, read.exports_error);
  if (!read.exports_error.empty()) {
    facts.Add("export", false, "the exports cannot be read: " + read.exports_error);
  } else if (read.exports.size() == 1 && read.exports[0] == kEntryPoint) {
    facts.Add("export", true, kEntryPoint);
  } else {
    facts.Add("export", false,
              read.exports.empty() ? std::string("no export, where ") + kEntryPoint + " must be the only one"
                                   : std::to_string(read.exports.size()) + " exports [" +
                                         Names(read.exports, kEntryPoint) + "] instead of " + kEntryPoint + " alone");
  }
}

// The certificate table, where a signature lives: an unsigned file is a
// fact, not a fault; a table that cannot be read (it runs past the file, or
// its entries do not add up) is one.
void SignatureFact(Facts& facts, Json& found, const image::Image& read) {
  if (!read.signature_error.empty()) {
    found["signature"] = {{"error", read.signature_error}};
    facts.Add("signature", false, "the certificate table cannot be read: " + read.signature_error);
    return;
  }
  if (!read.signature) {
    found["signature"] = nullptr;
    facts.Add("signature", true, "unsigned: no certificate table");
    return;
  }
  const image::CertificateTable& table = *read.signature;
  Json certificates = Json::array();
  std::vector<std::string> kinds;
  for (const image::Certificate& certificate : table.certificates) {
    const std::string type = certificate.type == 2 ? "PKCS#7 signed data" : "type " + Hex(certificate.type, 4);
    certificates.push_back({{"bytes", certificate.bytes}, {"revision", Hex(certificate.revision, 4)}, {"type", type}});
    kinds.push_back(type + " of " + std::to_string(certificate.bytes) + " bytes");
  }
  found["signature"] = {{"offset", table.offset}, {"bytes", table.bytes}, {"certificates", certificates}};
  facts.Add("signature", true,
            "a certificate table of " + std::to_string(table.bytes) + " bytes at " + Hex(table.offset) + ": " +
                (kinds.empty() ? std::string("no certificate") : Join(kinds, ", ")) +
                " (read, not verified: its signer is not judged here)");
}

// The machine fact: the one required, else the one that the format goes
// with (i386 in a 32-bit file, x86-64 in a 64-bit one).
void MachineFact(Facts& facts, const image::Image& read, const std::optional<std::string>& required) {
  const bool wide = read.format == image::Format::kPe32Plus || read.format == image::Format::kElf64;
  const std::string natural = wide ? "x86-64" : "i386";
  const std::string text = read.machine_name + " " + image::FormatName(read.format);
  if (required && read.machine_name != *required) {
    facts.Add("machine", false, text + ", not " + *required);
  } else if (!required && read.machine_name != natural) {
    facts.Add("machine", false, text + ", not " + natural + " " + image::FormatName(read.format));
  } else {
    facts.Add("machine", true, text);
  }
}

void InspectPe(Facts& facts, Json& found, const image::Image& read, std::string_view bytes, const std::string& path,
               const Expected* expected, const InspectOptions& options) {
  const bool pe32 = read.format == image::Format::kPe32;
  facts.Add("format", true, std::string(image::FormatName(read.format)) + " image");
  MachineFact(facts, read, options.machine);

  // Characteristics: an executable image and a DLL, and on PE32 32-bit words.
  std::vector<std::string> type, lacks;
  for (const auto& [bit, name] : kTypeBits) {
    if (read.characteristics & bit) {
      type.push_back(name);
    } else if (pe32 || bit != 0x0100) {
      lacks.push_back(name);
    }
  }
  found["characteristics"] = type;
  facts.Add("type", lacks.empty(),
            lacks.empty() ? Join(type, " ")
                          : Join(type, " ") + (type.empty() ? "" : ", ") + "lacks " + Join(lacks, ", ") +
                                " (characteristics " + Hex(read.characteristics, 4) + ")");

  ExportFact(facts, found, read);

  // Imports: from system DLLs only, the binding's functions among them.
  Json imports = Json::array();
  std::vector<std::string> listed, foreign, missing;
  for (const image::Import& import : read.imports) {
    imports.push_back({{"dll", import.dll}, {"functions", import.functions.size()}});
    listed.push_back(import.dll + "(" + std::to_string(import.functions.size()) + ")");
    if (std::none_of(std::begin(kSystemDlls), std::end(kSystemDlls),
                     [&](const char* dll) { return Lower(dll) == Lower(import.dll); }))
      foreign.push_back(import.dll);
  }
  for (const auto& [dll, function] : kRequiredImports) {
    // The bindings captured by copy, as clang before 16 requires.
    const bool present = std::any_of(
        read.imports.begin(), read.imports.end(), [library = dll, name = function](const image::Import& import) {
          return Lower(import.dll) == Lower(library) &&
                 std::find(import.functions.begin(), import.functions.end(), name) != import.functions.end();
        });
    if (!present) missing.push_back(std::string(dll) + ":" + function);
  }
  found["imports"] = Table(imports, read.imports_error);
  if (!read.imports_error.empty()) {
    facts.Add("imports", false, "the imports cannot be read: " + read.imports_error);
  } else {
    std::string detail = listed.empty() ? "nothing" : Join(listed, " ");
    if (!foreign.empty())
      detail += "; imports from " + Join(foreign, ", ") + ", which " + (foreign.size() == 1 ? "is" : "are") +
                " not among the system DLLs a plug-in may use (KERNEL32.dll, msvcrt.dll)";
    if (!missing.empty()) detail += "; does not import " + Join(missing, ", ");
    facts.Add("imports", foreign.empty() && missing.empty(), detail);
  }

  int revision = 0;
  ServiceNames(facts, found, bytes, expected, revision);

  // The size limit is the 32-bit deliverables'; a 64-bit test build has none.
  // A signature appended to the file is not the plug-in's: it does not count.
  found["bytes"] = bytes.size();
  const std::uint64_t signature = read.signature ? read.signature->bytes : 0;
  const std::uint64_t own = bytes.size() - std::min<std::uint64_t>(signature, bytes.size());
  const bool small = !pe32 || own <= kMaxBytes;
  facts.Add("size", small,
            std::to_string(own) + " bytes" +
                (signature ? " and a certificate table of " + std::to_string(signature) : std::string()) +
                (!pe32   ? " (PE32+: no limit)"
                 : small ? ""
                         : ", more than " + std::to_string(kMaxBytes)));

  // DllCharacteristics: dynamic base, NX compatible, and on PE32 no SE
  // handler (a 64-bit image's exception handling is table-based: the flag
  // does not apply there).
  std::vector<std::string> flags;
  lacks.clear();
  for (const auto& [bit, name] : kFlagBits) {
    if (read.dll_characteristics & bit) {
      flags.push_back(name);
    } else if (pe32 || bit != 0x0400) {
      lacks.push_back(name);
    }
  }
  found["dll_characteristics"] = flags;
  facts.Add("flags", lacks.empty(),
            lacks.empty() ? Join(flags, " ")
                          : Join(flags, " ") + (flags.empty() ? "" : ", ") + "lacks " + Join(lacks, ", ") +
                                " (DllCharacteristics " + Hex(read.dll_characteristics, 4) + ")");

  // The version resource: the numbers agree with each other, with their
  // texts and with the manifest; the file's own name; a description that
  // names the framework revision (and the model); a product name.
  SignatureFact(facts, found, read);
  if (!read.version_error.empty()) {
    found["version"] = {{"error", read.version_error}};
    facts.Add("version", false, "the version resource cannot be read: " + read.version_error);
    return;
  }
  if (!read.version) {
    found["version"] = nullptr;
    facts.Add("version", false, "no version resource");
    return;
  }
  const image::VersionResource& version = *read.version;
  const std::string file_version = VersionText(version.file_version);
  found["version"] = {{"file", file_version},
                      {"product", VersionText(version.product_version)},
                      {"file_type", version.file_type},
                      {"strings", version.strings}};
  std::vector<std::string> problems;
  const auto text = [&](const char* key) {
    const auto at = version.strings.find(key);
    return at == version.strings.end() ? std::optional<std::string>() : at->second;
  };
  if (!std::equal(std::begin(version.file_version), std::end(version.file_version),
                  std::begin(version.product_version)))
    problems.push_back("PRODUCTVERSION " + VersionText(version.product_version) + " is not FILEVERSION");
  if (expected) {
    std::uint16_t numbers[4];
    if (!VersionNumbers(expected->version, numbers) ||
        !std::equal(std::begin(numbers), std::end(numbers), std::begin(version.file_version)))
      problems.push_back("FILEVERSION is not the manifest's " + expected->version);
  }
  if (version.file_type != 2) problems.push_back("FILETYPE " + std::to_string(version.file_type) + ", not VFT_DLL (2)");
  for (const char* key : {"FileVersion", "ProductVersion"}) {
    std::uint16_t numbers[4];
    const std::optional<std::string> value = text(key);
    if (!value) {
      problems.push_back(std::string("no ") + key);
    } else if (!VersionNumbers(*value, numbers) ||
               !std::equal(std::begin(numbers), std::end(numbers), std::begin(version.file_version))) {
      problems.push_back(std::string(key) + " \"" + *value + "\" is not FILEVERSION " + file_version);
    } else if (expected && *value != expected->version) {
      problems.push_back(std::string(key) + " \"" + *value + "\" is not the manifest's " + expected->version);
    }
  }
  const std::optional<std::string> original = text("OriginalFilename");
  const std::string name = FileName(path);
  if (!original) {
    problems.push_back("no OriginalFilename");
  } else if (Lower(*original) != Lower(name)) {
    // Windows file names are the same whatever the case of their letters.
    problems.push_back("OriginalFilename \"" + *original + "\" is not the file's name " + FileName(path));
  }
  const std::optional<std::string> description = text("FileDescription");
  const std::string model = expected ? expected->model.substr(expected->model.rfind(':') + 1) : "";
  const int described = expected ? expected->revision : revision;
  if (!description || description->empty()) {
    problems.push_back("no FileDescription");
  } else {
    if (described != 0 && description->find("revision " + std::to_string(described)) == std::string::npos)
      problems.push_back("FileDescription \"" + *description + "\" does not name revision " +
                         std::to_string(described));
    if (!model.empty() && description->find(model) == std::string::npos)
      problems.push_back("FileDescription \"" + *description + "\" does not name the model " + model);
  }
  const std::optional<std::string> product = text("ProductName");
  if (!product || product->empty()) problems.push_back("no ProductName");
  facts.Add("version", problems.empty(), problems.empty() ? file_version : file_version + ": " + Join(problems, "; "));
}

void InspectElf(Facts& facts, Json& found, const image::Image& read, std::string_view bytes, const Expected* expected,
                const InspectOptions& options) {
  facts.Add("format", true, std::string(image::FormatName(read.format)) + " little-endian");
  MachineFact(facts, read, options.machine);
  const bool shared = read.elf_type == 3;
  found["type"] = shared ? "shared object" : "ELF type " + std::to_string(read.elf_type);
  facts.Add("type", shared,
            shared ? "shared object" : "ELF type " + std::to_string(read.elf_type) + ", not a shared object (3)");
  ExportFact(facts, found, read);

  found["needed"] = Table(read.needed, read.needed_error);
  if (!read.needed_error.empty()) {
    facts.Add("needed", false, "the needed libraries cannot be read: " + read.needed_error);
  } else {
    std::vector<std::string> foreign;
    for (const std::string& library : read.needed)
      if (std::none_of(std::begin(kRuntimeLibraries), std::end(kRuntimeLibraries),
                       [&](const char* runtime) { return library.rfind(runtime, 0) == 0; }))
        foreign.push_back(library);
    std::string detail = read.needed.empty() ? "nothing" : Join(read.needed, " ");
    if (!foreign.empty()) detail += "; needs " + Join(foreign, ", ") + ", beyond the C and C++ runtimes";
    facts.Add("needed", foreign.empty(), detail);
  }
  int revision = 0;
  ServiceNames(facts, found, bytes, expected, revision);
  found["bytes"] = bytes.size();
}

PluginOutcome InspectFile(const std::string& path, const std::map<std::string, Expected>* manifest,
                          const InspectOptions& options) {
  PluginOutcome outcome;
  outcome.plugin = path;
  outcome.image = Json::object();
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    outcome.load_status = kMissingFile;
    outcome.load_error = path + ": no such file";
    return outcome;
  }
  std::string bytes;
  Facts facts(outcome);
  if (const std::string why = ReadBytes(path, bytes); !why.empty()) {
    facts.Add("format", false, why);
    return outcome;
  }

  const Expected* expected = nullptr;
  if (manifest) {
    const auto row = manifest->find(Stem(path));
    if (row == manifest->end()) {
      facts.Add("manifest", false, "the manifest has no row " + Stem(path));
    } else {
      expected = &row->second;
      facts.Add("manifest", true,
                "row " + row->first + ": " + expected->model + ", revision " + std::to_string(expected->revision) +
                    ", version " + expected->version);
    }
  }

  Json& found = *outcome.image;
  image::Image read;
  try {
    read = image::Read(bytes);
  } catch (const image::ReadError& e) {
    found["bytes"] = bytes.size();
    facts.Add("format", false, e.what());
    return outcome;
  }
  found["format"] = image::FormatName(read.format);
  found["machine"] = read.machine_name;
  if (read.format == image::Format::kPe32 || read.format == image::Format::kPe32Plus) {
    InspectPe(facts, found, read, bytes, path, expected, options);
  } else {
    InspectElf(facts, found, read, bytes, expected, options);
  }
  // What the plug-in says of its variables: nothing to fault in a plug-in
  // that says nothing (its variables go by number), but what it says must be
  // readable and of its manifest row's model.
  if (!read.description_error.empty()) {
    found["description"] = {{"error", read.description_error}};
    facts.Add("description", false, "the description of the variables cannot be read: " + read.description_error);
  } else if (!read.description) {
    found["description"] = nullptr;
    facts.Add("description", true, "none: the variables go by number");
  } else {
    found["description"] = DescriptionJson(*read.description);
    const bool same = !expected || expected->model == read.description->model;
    facts.Add("description", same,
              DescriptionText(*read.description) + (same ? "" : "; but the manifest's model is " + expected->model));
  }
  return outcome;
}

// A fact of `image` as text: an array's words joined, empty where the file
// has none, "?" for a table that could not be read.
std::string Cell(const Json& image, const char* key, const char* separator = " ") {
  const auto found = image.find(key);
  if (found == image.end() || found->is_null()) return "";
  if (found->is_object()) return "?";
  if (found->is_string()) return found->get<std::string>();
  if (!found->is_array()) return found->dump();
  std::vector<std::string> words;
  for (const Json& word : *found) words.push_back(word.is_string() ? word.get<std::string>() : word.dump());
  return Join(words, separator);
}

constexpr const char* kTsvHeader =
    "deliverable\trev\tsignature\tmachine\ttype\texport\timports\tnames\tbytes\t"
    "version\tflags\tvariables\n";

// A file's facts as one row of --format tsv.
std::string TsvRow(const PluginOutcome& outcome) {
  const Json& image = outcome.image ? *outcome.image : Json::object();
  std::string imports = Cell(image, "needed");
  if (const auto table = image.find("imports"); table != image.end()) {
    imports = "?";
    if (table->is_array()) {
      std::vector<std::string> dlls;
      for (const Json& dll : *table)
        dlls.push_back(dll.value("dll", "") + "(" + std::to_string(dll.value("functions", 0)) + ")");
      imports = Join(dlls, " ");
    }
  }
  std::string signature = "?", variables = "?";
  if (const auto description = image.find("description");
      description != image.end() && description->is_object() && description->contains("variables")) {
    signature = description->value("signature", "?");
    std::vector<std::string> named;
    for (const Json& variable : (*description)["variables"])
      named.push_back(variable.value("name", "") + ":" + variable.value("role", ""));
    variables = Join(named, ",");
  }
  std::string version = Cell(image, "version");
  if (const auto found = image.find("version"); found != image.end() && found->is_object() && found->contains("file"))
    version = (*found)["file"].get<std::string>();
  const std::vector<std::string> cells = {Stem(outcome.plugin),
                                          Cell(image, "revision"),
                                          signature,
                                          Cell(image, "machine") + " " + Cell(image, "format"),
                                          Cell(image, image.contains("type") ? "type" : "characteristics"),
                                          Cell(image, "exports", ","),
                                          imports,
                                          Cell(image, "service_names"),
                                          Cell(image, "bytes"),
                                          version,
                                          Cell(image, "dll_characteristics"),
                                          variables};
  return Join(cells, "\t") + "\n";
}

// Reads every plug-in file of options.paths (files, or folders whose .dll
// and .so files are all read) without loading it and reports each fact
// found, pass or fail. Answers kOk when every fact of every file passed,
// kMissingFile for the first file that does not exist, else kCheckFailed.
int InspectCommand(const InspectOptions& options) {
  const bool json = options.format == "json", tsv = options.format == "tsv";
  std::map<std::string, Expected> manifest;
  if (options.manifest) manifest = ReadManifest(*options.manifest);
  // The files of each argument in order; a folder without a plug-in file
  // among other arguments is reported as such in its place, and the others
  // are still read. Only when no argument gives a file is there no report.
  std::vector<std::string> files;
  std::vector<std::optional<Fatal>> empty;  // per file: the folder it stands for, when empty
  for (const std::string& path : options.paths) {
    try {
      for (std::string& file : PluginFiles({path}, PluginExtensions())) {
        files.push_back(std::move(file));
        empty.emplace_back();
      }
    } catch (const Fatal& nothing) {
      if (nothing.status != kNothingChecked) throw;
      files.push_back(path);
      empty.emplace_back(nothing);
    }
  }
  if (std::all_of(empty.begin(), empty.end(), [](const auto& folder) { return folder.has_value(); })) {
    FinishReport({}, json, options.json_file, options.junit_file, "blockhost inspect", empty[0]->message);
    throw *empty[0];
  }
  std::vector<PluginOutcome> outcomes;
  if (tsv) std::fputs(kTsvHeader, stdout);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (empty[i]) {
      PluginOutcome& outcome = outcomes.emplace_back();
      outcome.plugin = files[i];
      outcome.image = Json::object();
      outcome.load_status = empty[i]->status;
      outcome.load_error = empty[i]->message;
    } else {
      outcomes.push_back(InspectFile(files[i], options.manifest ? &manifest : nullptr, options));
    }
    if (tsv)
      std::fputs(TsvRow(outcomes.back()).c_str(), stdout);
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
