#include "image/facts.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <utility>

#include <vexblocks/service_names.h>

#include "core/file_bytes.h"
#include "core/json.h"
#include "core/text.h"
#include "image/description.h"

namespace vexb::blockhost {

namespace {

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
// gives them; the one of each that only PE32 needs (32-bit words; no SE
// handler, where a 64-bit image's exception handling is table-based).
using BitNames = std::pair<std::uint16_t, const char*>[3];
constexpr BitNames kTypeBits = {{0x0002, "image"}, {0x0100, "32-bit"}, {0x2000, "DLL"}};
constexpr std::uint16_t kPe32TypeBit = 0x0100;
constexpr BitNames kFlagBits = {{0x0040, "ASLR"}, {0x0100, "NX"}, {0x0400, "noSEH"}};
constexpr std::uint16_t kPe32FlagBit = 0x0400;

bool IsPe(const Inspection& read) {
  return read.image && (read.image->format == image::Format::kPe32 || read.image->format == image::Format::kPe32Plus);
}
bool IsElf(const Inspection& read) { return read.image && !IsPe(read); }
bool IsPe32(const Inspection& read) { return read.image && read.image->format == image::Format::kPe32; }

// The names of the bits of `value` set, and those of the bits it lacks (the
// PE32 one only in PE32).
struct NamedBits {
  std::vector<std::string> set, lacking;
};
NamedBits BitsOf(std::uint16_t value, const BitNames& names, std::uint16_t pe32_only, bool pe32) {
  NamedBits bits;
  for (const auto& [bit, name] : names) {
    if (value & bit) {
      bits.set.emplace_back(name);
    } else if (pe32 || bit != pe32_only) {
      bits.lacking.emplace_back(name);
    }
  }
  return bits;
}
NamedBits TypeBits(const Inspection& read) {
  return BitsOf(read.image->characteristics, kTypeBits, kPe32TypeBit, IsPe32(read));
}
NamedBits FlagBits(const Inspection& read) {
  return BitsOf(read.image->dll_characteristics, kFlagBits, kPe32FlagBit, IsPe32(read));
}

// The imports in words: each DLL with the number of functions it gives,
// "KERNEL32.dll(12)".
std::vector<std::string> ImportWords(const image::Image& image) {
  std::vector<std::string> words;
  for (const image::Import& import : image.imports)
    words.push_back(import.dll + "(" + std::to_string(import.functions.size()) + ")");
  return words;
}

std::string CertificateType(const image::Certificate& certificate) {
  return certificate.type == 2 ? "PKCS#7 signed data" : "type " + Hex(certificate.type, 4);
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

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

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

Verdict Judged(bool passed, std::string detail) { return passed ? Pass(std::move(detail)) : Fail(std::move(detail)); }

Verdict ManifestFact(const Inspection& read) {
  const std::string row = Stem(read.path);
  if (read.expected == nullptr) return Fail("the manifest has no row " + row);
  return Pass("row " + row + ": " + read.expected->model + ", revision " + std::to_string(read.expected->revision) +
              ", version " + read.expected->version);
}

Verdict FormatFact(const Inspection& read) {
  if (read.unread) return Fail(*read.unread);
  if (!read.image) return Fail(read.not_image);
  return Pass(std::string(image::FormatName(read.image->format)) + (IsPe(read) ? " image" : " little-endian"));
}

// The machine required, else the one that the format goes with (i386 in a
// 32-bit file, x86-64 in a 64-bit one).
Verdict MachineFact(const Inspection& read) {
  const image::Image& image = *read.image;
  const bool wide = image.format == image::Format::kPe32Plus || image.format == image::Format::kElf64;
  const std::string natural = wide ? "x86-64" : "i386";
  const std::string text = image.machine_name + " " + image::FormatName(image.format);
  if (read.machine && image.machine_name != *read.machine) return Fail(text + ", not " + *read.machine);
  if (!read.machine && image.machine_name != natural)
    return Fail(text + ", not " + natural + " " + image::FormatName(image.format));
  return Pass(text);
}

// PE: an executable image and a DLL, and in PE32 32-bit words; ELF: a shared
// object.
Verdict TypeFact(const Inspection& read) {
  const image::Image& image = *read.image;
  if (IsElf(read)) {
    const bool shared = image.elf_type == 3;
    return Judged(
        shared, shared ? "shared object" : "ELF type " + std::to_string(image.elf_type) + ", not a shared object (3)");
  }
  const NamedBits type = TypeBits(read);
  return Judged(type.lacking.empty(), type.lacking.empty()
                                          ? Join(type.set, " ")
                                          : Join(type.set, " ") + (type.set.empty() ? "" : ", ") + "lacks " +
                                                Join(type.lacking, ", ") + " (characteristics " +
                                                Hex(image.characteristics, 4) + ")");
}

Verdict ExportFact(const Inspection& read) {
  const image::Image& image = *read.image;
  if (!image.exports_error.empty()) return Fail("the exports cannot be read: " + image.exports_error);
  if (image.exports.size() == 1 && image.exports[0] == kEntryPoint) return Pass(kEntryPoint);
  return Fail(image.exports.empty() ? std::string("no export, where ") + kEntryPoint + " must be the only one"
                                    : std::to_string(image.exports.size()) + " exports [" +
                                          Names(image.exports, kEntryPoint) + "] instead of " + kEntryPoint + " alone");
}

// From system DLLs only, the binding's functions among them.
Verdict ImportsFact(const Inspection& read) {
  const image::Image& image = *read.image;
  if (!image.imports_error.empty()) return Fail("the imports cannot be read: " + image.imports_error);
  std::vector<std::string> foreign, missing;
  for (const image::Import& import : image.imports)
    if (std::none_of(std::begin(kSystemDlls), std::end(kSystemDlls),
                     [&](const char* dll) { return Lower(dll) == Lower(import.dll); }))
      foreign.push_back(import.dll);
  for (const auto& [dll, function] : kRequiredImports) {
    // The bindings captured by copy, as clang before 16 requires.
    const bool present = std::any_of(
        image.imports.begin(), image.imports.end(), [library = dll, name = function](const image::Import& import) {
          return Lower(import.dll) == Lower(library) &&
                 std::find(import.functions.begin(), import.functions.end(), name) != import.functions.end();
        });
    if (!present) missing.push_back(std::string(dll) + ":" + function);
  }
  std::string detail = image.imports.empty() ? "nothing" : Join(ImportWords(image), " ");
  if (!foreign.empty())
    detail += "; imports from " + Join(foreign, ", ") + ", which " + (foreign.size() == 1 ? "is" : "are") +
              " not among the system DLLs a plug-in may use (KERNEL32.dll, msvcrt.dll)";
  if (!missing.empty()) detail += "; does not import " + Join(missing, ", ");
  return Judged(foreign.empty() && missing.empty(), detail);
}

// The C and C++ runtimes only.
Verdict NeededFact(const Inspection& read) {
  const image::Image& image = *read.image;
  if (!image.needed_error.empty()) return Fail("the needed libraries cannot be read: " + image.needed_error);
  std::vector<std::string> foreign;
  for (const std::string& library : image.needed)
    if (std::none_of(std::begin(kRuntimeLibraries), std::end(kRuntimeLibraries),
                     [&](const char* runtime) { return library.rfind(runtime, 0) == 0; }))
      foreign.push_back(library);
  std::string detail = image.needed.empty() ? "nothing" : Join(image.needed, " ");
  if (!foreign.empty()) detail += "; needs " + Join(foreign, ", ") + ", beyond the C and C++ runtimes";
  return Judged(foreign.empty(), detail);
}

// The block of host service names the plug-in binds, and so its framework
// revision.
Verdict NamesFact(const Inspection& read) {
  const std::size_t rows = read.service_rows;
  std::string known;  // "revision 1 has rows 1 to 534 and revision 2 rows 1 to 545"
  for (const RevisionFacts& r : kRevisions)
    known += std::string(known.empty() ? "revision " : " and revision ") + std::to_string(r.number) +
             (known.empty() ? " has rows 1 to " : " rows 1 to ") + std::to_string(r.services);
  if (rows == 0)
    return Fail("no block of host service names (no \"" + std::string(kServiceNames[0]) +
                "\" followed by the next rows)");
  if (read.revision == 0)
    return Fail("the block of host service names stops after row " + std::to_string(rows) + " (" +
                std::string(kServiceNames[rows - 1]) + "), where " + known);
  const std::string found = std::to_string(rows) + " names, rows 1 to " + std::to_string(rows) + ": revision " +
                            std::to_string(read.revision);
  if (read.expected && read.expected->revision != read.revision)
    return Fail(found + ", but the manifest says revision " + std::to_string(read.expected->revision));
  return Pass(found);
}

// The size limit is the 32-bit deliverables'; a 64-bit test build has none.
// A signature appended to the file is not the plug-in's: it does not count.
Verdict SizeFact(const Inspection& read) {
  const bool pe32 = IsPe32(read);
  const std::uint64_t signature = read.image->signature ? read.image->signature->bytes : 0;
  const std::uint64_t own = read.bytes.size() - std::min<std::uint64_t>(signature, read.bytes.size());
  const bool small = !pe32 || own <= kMaxBytes;
  return Judged(small, std::to_string(own) + " bytes" +
                           (signature ? " and a certificate table of " + std::to_string(signature) : std::string()) +
                           (!pe32   ? " (PE32+: no limit)"
                            : small ? ""
                                    : ", more than " + std::to_string(kMaxBytes)));
}

// DllCharacteristics: dynamic base, NX compatible, and in PE32 no SE
// handler.
Verdict FlagsFact(const Inspection& read) {
  const NamedBits flags = FlagBits(read);
  return Judged(flags.lacking.empty(), flags.lacking.empty()
                                           ? Join(flags.set, " ")
                                           : Join(flags.set, " ") + (flags.set.empty() ? "" : ", ") + "lacks " +
                                                 Join(flags.lacking, ", ") + " (DllCharacteristics " +
                                                 Hex(read.image->dll_characteristics, 4) + ")");
}

// The certificate table, where a signature lives: an unsigned file is a
// fact, not a fault; a table that cannot be read (it runs past the file, or
// its entries do not add up) is one.
Verdict SignatureFact(const Inspection& read) {
  const image::Image& image = *read.image;
  if (!image.signature_error.empty()) return Fail("the certificate table cannot be read: " + image.signature_error);
  if (!image.signature) return Pass("unsigned: no certificate table");
  const image::CertificateTable& table = *image.signature;
  std::vector<std::string> kinds;
  for (const image::Certificate& certificate : table.certificates)
    kinds.push_back(CertificateType(certificate) + " of " + std::to_string(certificate.bytes) + " bytes");
  return Pass("a certificate table of " + std::to_string(table.bytes) + " bytes at " + Hex(table.offset) + ": " +
              (kinds.empty() ? std::string("no certificate") : Join(kinds, ", ")) +
              " (read, not verified: its signer is not judged here)");
}

// The version resource: the numbers agree with each other, with their texts
// and with the manifest; the file's own name; a description that names the
// framework revision (and the model); a product name.
Verdict VersionFact(const Inspection& read) {
  const image::Image& image = *read.image;
  if (!image.version_error.empty()) return Fail("the version resource cannot be read: " + image.version_error);
  if (!image.version) return Fail("no version resource");
  const image::VersionResource& version = *image.version;
  const ManifestRow* expected = read.expected;
  const std::string file_version = VersionText(version.file_version);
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
  const std::string name = FileName(read.path);
  if (!original) {
    problems.push_back("no OriginalFilename");
  } else if (Lower(*original) != Lower(name)) {
    // Windows file names are the same whatever the case of their letters.
    problems.push_back("OriginalFilename \"" + *original + "\" is not the file's name " + name);
  }
  const std::optional<std::string> description = text("FileDescription");
  const std::string model = expected ? expected->model.substr(expected->model.rfind(':') + 1) : "";
  const int described = expected ? expected->revision : read.revision;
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
  return Judged(problems.empty(), problems.empty() ? file_version : file_version + ": " + Join(problems, "; "));
}

// What the plug-in says of its variables: nothing to fault in a plug-in that
// says nothing (its variables go by number), but what it says must be
// readable and of its manifest row's model.
Verdict DescriptionFact(const Inspection& read) {
  const image::Image& image = *read.image;
  if (!image.description_error.empty())
    return Fail("the description of the variables cannot be read: " + image.description_error);
  if (!image.description) return Pass("none: the variables go by number");
  const bool same = !read.expected || read.expected->model == image.description->model;
  return Judged(same, DescriptionText(*image.description) +
                          (same ? "" : "; but the manifest's model is " + read.expected->model));
}

bool Always(const Inspection&) { return true; }
bool WithManifest(const Inspection& read) { return read.manifest && !read.unread; }
bool OfAnImage(const Inspection& read) { return read.image.has_value(); }

}  // namespace

const std::vector<Fact>& Facts() {
  static const std::vector<Fact> facts = {
      {"manifest", WithManifest, ManifestFact},
      {"format", Always, FormatFact},
      {"machine", OfAnImage, MachineFact},
      {"type", OfAnImage, TypeFact},
      {"export", OfAnImage, ExportFact},
      {"imports", IsPe, ImportsFact},
      {"needed", IsElf, NeededFact},
      {"names", OfAnImage, NamesFact},
      {"size", IsPe, SizeFact},
      {"flags", IsPe, FlagsFact},
      {"signature", IsPe, SignatureFact},
      {"version", IsPe, VersionFact},
      {"description", OfAnImage, DescriptionFact},
  };
  return facts;
}

Inspection Inspect(const std::string& path, const ManifestRow* expected, bool manifest,
                   const std::optional<std::string>& machine) {
  Inspection read;
  read.path = path;
  read.expected = expected;
  read.manifest = manifest;
  read.machine = machine;
  read.unread = ReadBytes(path, read.bytes);
  if (read.unread) return read;
  try {
    read.image = image::Read(read.bytes);
  } catch (const image::ReadError& error) {
    read.not_image = error.what();
    return read;
  }
  static const std::vector<std::string_view> names(kServiceNames.begin(), kServiceNames.end());
  read.service_rows = image::NameBlockRun(read.bytes, names);
  for (const RevisionFacts& revision : kRevisions)
    if (read.service_rows == revision.services) read.revision = revision.number;
  return read;
}

namespace {

// A table as the JSON report gives it: what was read (an empty list where
// the file has none), or, where it could not be read, why, in its place.
Json Table(const Json& value, const std::string& error) {
  if (!error.empty()) return {{"error", error}};
  return value;
}

}  // namespace

Json InspectionJson(const Inspection& read) {
  Json found = Json::object();
  if (read.unread) return found;
  if (!read.image) {
    found["bytes"] = read.bytes.size();
    return found;
  }
  const image::Image& image = *read.image;
  found["format"] = image::FormatName(image.format);
  found["machine"] = image.machine_name;
  if (IsPe(read)) {
    found["characteristics"] = TypeBits(read).set;
  } else {
    found["type"] = image.elf_type == 3 ? "shared object" : "ELF type " + std::to_string(image.elf_type);
  }
  found["exports"] = Table(image.exports, image.exports_error);
  if (IsPe(read)) {
    Json imports = Json::array();
    for (const image::Import& import : image.imports)
      imports.push_back({{"dll", import.dll}, {"functions", import.functions.size()}});
    found["imports"] = Table(imports, image.imports_error);
  } else {
    found["needed"] = Table(image.needed, image.needed_error);
  }
  found["service_names"] = read.service_rows;
  found["revision"] = read.revision == 0 ? Json(nullptr) : Json(read.revision);
  found["bytes"] = read.bytes.size();
  if (IsPe(read)) {
    found["dll_characteristics"] = FlagBits(read).set;
    if (!image.signature_error.empty()) {
      found["signature"] = {{"error", image.signature_error}};
    } else if (!image.signature) {
      found["signature"] = nullptr;
    } else {
      Json certificates = Json::array();
      for (const image::Certificate& certificate : image.signature->certificates)
        certificates.push_back({{"bytes", certificate.bytes},
                                {"revision", Hex(certificate.revision, 4)},
                                {"type", CertificateType(certificate)}});
      found["signature"] = {
          {"offset", image.signature->offset}, {"bytes", image.signature->bytes}, {"certificates", certificates}};
    }
    if (!image.version_error.empty()) {
      found["version"] = {{"error", image.version_error}};
    } else if (!image.version) {
      found["version"] = nullptr;
    } else {
      found["version"] = {{"file", VersionText(image.version->file_version)},
                          {"product", VersionText(image.version->product_version)},
                          {"file_type", image.version->file_type},
                          {"strings", image.version->strings}};
    }
  }
  if (!image.description_error.empty()) {
    found["description"] = {{"error", image.description_error}};
  } else if (!image.description) {
    found["description"] = nullptr;
  } else {
    found["description"] = DescriptionJson(*image.description);
  }
  return found;
}

const char* const kTsvColumns =
    "deliverable\trev\tsignature\tmachine\ttype\texport\timports\tnames\tbytes\t"
    "version\tflags\tvariables";

std::vector<std::string> TsvCells(const std::string& path, const Inspection* read) {
  std::vector<std::string> cells(12);
  cells[0] = Stem(path);
  cells[2] = cells[11] = "?";  // the signature and the variables: no description read
  cells[3] = " ";              // machine and format: none read
  if (read == nullptr || read->unread) return cells;
  cells[8] = std::to_string(read->bytes.size());
  if (!read->image) return cells;
  const image::Image& image = *read->image;
  if (read->revision != 0) cells[1] = std::to_string(read->revision);
  if (image.description && image.description_error.empty()) {
    cells[2] = image.description->signature;
    std::vector<std::string> named;
    for (const DescribedVariable& variable : image.description->variables)
      named.push_back(variable.name + ":" + RoleName(variable.role));
    cells[11] = Join(named, ",");
  }
  cells[3] = image.machine_name + " " + image::FormatName(image.format);
  const auto table = [](const std::vector<std::string>& words, const std::string& error, const char* separator) {
    return error.empty() ? Join(words, separator) : "?";
  };
  cells[5] = table(image.exports, image.exports_error, ",");
  cells[7] = std::to_string(read->service_rows);
  if (IsElf(*read)) {
    cells[4] = image.elf_type == 3 ? "shared object" : "ELF type " + std::to_string(image.elf_type);
    cells[6] = table(image.needed, image.needed_error, " ");
    return cells;
  }
  cells[4] = Join(TypeBits(*read).set, " ");
  cells[6] = table(ImportWords(image), image.imports_error, " ");
  cells[9] = !image.version_error.empty() ? "?" : image.version ? VersionText(image.version->file_version) : "";
  cells[10] = Join(FlagBits(*read).set, " ");
  return cells;
}

}  // namespace vexb::blockhost
