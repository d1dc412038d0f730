// A plug-in file read as bytes, as the platform's loader would see it, without
// loading it: a PE image (32-bit or 64-bit Windows DLL) or an ELF shared
// object. Every offset and size taken from the file is checked against the
// file before it is used, so that a truncated or hostile file gives an error
// that says where it ends, never a read outside it. Independent of the loader
// and of the rest of blockhost (core/'s inline helpers aside), so that any
// platform reads any plug-in's file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/description.h"

namespace vexb::image {

// What stops a reading: the file ends too early, an offset or a size points
// outside it or outside its section, or a count is beyond reason.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Format { kPe32, kPe32Plus, kElf32, kElf64 };
// "PE32", "PE32+", "ELF32", "ELF64".
const char* FormatName(Format format);

// One DLL that a PE image imports from, and the functions it takes from it
// (by name, or "#ordinal").
struct Import {
  std::string dll;
  std::vector<std::string> functions;
};

// A PE image's version resource: its fixed part and the texts of its first
// string table (key and value, UTF-8).
struct VersionResource {
  std::uint16_t file_version[4] = {};     // FILEVERSION, most significant first
  std::uint16_t product_version[4] = {};  // PRODUCTVERSION
  std::uint32_t file_type = 0;            // FILETYPE: 2 is VFT_DLL
  std::map<std::string, std::string> strings;
};

// The description of its variables (core/description.h) that a plug-in's
// file carries as data, a PE resource of type RCDATA or an ELF section
// .vexb_description, never as an export, read from `text`; throws ReadError,
// saying what is wrong, when the text is none.
blockhost::Description ParseDescription(std::string_view text);

// A PE image's certificate table (the security data directory), where an
// Authenticode signature lives: its place in the file (the directory gives a
// file offset, not an RVA) and each WIN_CERTIFICATE entry in it.
struct Certificate {
  std::uint32_t bytes = 0;     // dwLength, its header included
  std::uint16_t revision = 0;  // wRevision: 0x0200 is the current one
  std::uint16_t type = 0;      // wCertificateType: 2 is PKCS#7 signed data
};
struct CertificateTable {
  std::uint32_t offset = 0;
  std::uint32_t bytes = 0;
  std::vector<Certificate> certificates;
};

// What the reading found. The headers are read or the reading fails as a
// whole; each table after them (exports, imports, needed libraries, version
// resource) is read on its own, and where one cannot be read its error says
// why while the others still count.
struct Image {
  Format format = Format::kPe32;
  std::uint16_t machine = 0;  // PE: IMAGE_FILE_MACHINE_*; ELF: e_machine
  std::string machine_name;   // "i386", "x86-64", ... or "machine 0x1C4"

  // PE only.
  std::uint16_t characteristics = 0;      // of the file header
  std::uint16_t dll_characteristics = 0;  // of the optional header
  std::vector<Import> imports;
  std::string imports_error;
  std::optional<VersionResource> version;  // none when the image has none
  std::string version_error;
  std::optional<CertificateTable> signature;  // none when the image is unsigned
  std::string signature_error;
  // Both formats.
  std::optional<blockhost::Description> description;  // none when the file carries none
  std::string description_error;

  // ELF only.
  std::uint16_t elf_type = 0;       // e_type: 3 is a shared object
  std::vector<std::string> needed;  // DT_NEEDED
  std::string needed_error;
  // Whether the tables were found through the section headers, or, in a
  // file without them, as the loader finds them: through the program
  // headers and the dynamic segment.
  bool elf_section_headers = true;

  // PE: every name of every entry of the export address table (an entry
  // with two names, an alias, gives both), or "#ordinal" for an entry
  // without a name;
  // ELF: the dynamic symbols the object defines for others (global or weak,
  // default or protected visibility).
  std::vector<std::string> exports;
  std::string exports_error;
};

// Reads `bytes` as a PE or an ELF file. Throws ReadError when they are
// neither, or when the headers cannot be read. A table of any size that the
// file can hold is read; what a table's reading keeps is bounded by the
// file's size, so that a hostile table that names the same bytes over and
// over ends with an error instead of taking memory without end.
Image Read(std::string_view bytes);

// The number of `names`, from the first in order, that `bytes` holds as one
// block of NUL-terminated texts one after the other: the longest such run
// anywhere in the file, 0 when the first name is not there.
std::size_t NameBlockRun(std::string_view bytes, const std::vector<std::string_view>& names);

}  // namespace vexb::image
