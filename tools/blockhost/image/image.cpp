#include "image/image.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <type_traits>

#include <vexblocks/variables.h>

#include "core/text.h"

namespace vexb::image {
namespace {

using blockhost::Hex;

// Counts beyond these are no plug-in's: a file that claims more is refused
// rather than walked, so that a hostile count costs nothing. Every other
// table is bounded by the file itself (Budget below).
constexpr std::uint64_t kMaxSections = 96;        // the PE loader's own limit
constexpr std::uint64_t kMaxElfSections = 65280;  // below SHN_LORESERVE
constexpr std::uint64_t kMaxText = 1024;          // a name of a symbol, a function or a library

// The file's bytes, read little-endian, each read checked against the end of
// the file or of a part of it.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const { return bytes_.size(); }

  // Makes sure that [offset, offset + count) lies within `limit` bytes of the
  // file (the whole file by default); `what` names the read in the error.
  void Need(std::uint64_t offset, std::uint64_t count, const std::string& what,
            std::uint64_t limit = UINT64_MAX) const {
    const std::uint64_t end = std::min<std::uint64_t>(limit, bytes_.size());
    if (offset > end || count > end - offset)
      throw ReadError(what + " at " + Hex(offset) + " needs " + std::to_string(count) + " bytes, but " +
                      (limit < bytes_.size() ? "its part ends at " + Hex(end) : "the file ends at " + Hex(end)) +
                      (limit < bytes_.size() ? "" : " (truncated)"));
  }

  std::uint64_t Get(std::uint64_t offset, int width, const std::string& what) const {
    Need(offset, std::uint64_t(width), what);
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes_[offset + i]);
    return value;
  }
  std::uint8_t U8(std::uint64_t offset, const std::string& what) const { return std::uint8_t(Get(offset, 1, what)); }
  std::uint16_t U16(std::uint64_t offset, const std::string& what) const { return std::uint16_t(Get(offset, 2, what)); }
  std::uint32_t U32(std::uint64_t offset, const std::string& what) const { return std::uint32_t(Get(offset, 4, what)); }
  std::uint64_t U64(std::uint64_t offset, const std::string& what) const { return Get(offset, 8, what); }

  // A NUL-terminated text that starts at `offset` and ends before `limit`.
  std::string Text(std::uint64_t offset, const std::string& what, std::uint64_t limit = UINT64_MAX) const {
    const std::uint64_t end = std::min<std::uint64_t>({limit, bytes_.size(), offset + kMaxText});
    Need(offset, 1, what, end);
    for (std::uint64_t at = offset; at < end; ++at)
      if (bytes_[at] == '\0') return std::string(bytes_.substr(offset, at - offset));
    throw ReadError(what + " at " + Hex(offset) + " has no end before " + Hex(end));
  }

  std::string_view View(std::uint64_t offset, std::uint64_t count, const std::string& what) const {
    Need(offset, count, what);
    return bytes_.substr(offset, count);
  }

 private:
  std::string_view bytes_;
};

// What reading one table may keep. An entry costs the bytes the file gives
// it, a text its length and its NUL. In a sound file each entry and each
// text has bytes of its own, so a table of any size that the file can hold
// costs at most the file's size (twice that leaves room for an ELF string
// table's shared endings); a hostile table whose entries name the same
// bytes over and over runs out instead of taking memory without end.
class Budget {
 public:
  Budget(const Bytes& bytes, std::string what) : left_(2 * bytes.size() + 4096), what_(std::move(what)) {}
  void Spend(std::uint64_t cost) {
    if (cost > left_)
      throw ReadError(what_ + " takes more bytes than the file holds: its entries name the same bytes over and over");
    left_ -= cost;
  }
  const std::string& Text(const std::string& text) {
    Spend(text.size() + 1);
    return text;
  }

 private:
  std::uint64_t left_;
  std::string what_;
};

// ---------------------------------------------------------------- PE

struct Section {
  std::uint32_t address;    // VirtualAddress
  std::uint32_t raw_size;   // SizeOfRawData
  std::uint32_t raw_start;  // PointerToRawData
};

struct Directory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

class Pe {
 public:
  Pe(const Bytes& bytes, std::vector<Section> sections) : bytes_(bytes), sections_(std::move(sections)) {}

  // The file offset of `count` bytes at `rva`, all inside one section's data
  // in the file; `end` gets the end of that section's data.
  std::uint64_t Offset(std::uint64_t rva, std::uint64_t count, const std::string& what,
                       std::uint64_t* end = nullptr) const {
    for (const Section& section : sections_) {
      if (rva < section.address || rva - section.address >= section.raw_size) continue;
      const std::uint64_t offset = section.raw_start + (rva - section.address);
      const std::uint64_t section_end = std::uint64_t(section.raw_start) + section.raw_size;
      bytes_.Need(offset, count, what, section_end);
      if (end) *end = std::min(section_end, bytes_.size());
      return offset;
    }
    throw ReadError(what + " at RVA " + Hex(rva) + " lies in no section's data");
  }
  std::uint16_t U16(std::uint64_t rva, const std::string& what) const { return bytes_.U16(Offset(rva, 2, what), what); }
  std::uint32_t U32(std::uint64_t rva, const std::string& what) const { return bytes_.U32(Offset(rva, 4, what), what); }
  std::uint64_t U64(std::uint64_t rva, const std::string& what) const { return bytes_.U64(Offset(rva, 8, what), what); }
  std::string Text(std::uint64_t rva, const std::string& what) const {
    std::uint64_t end = 0;
    const std::uint64_t offset = Offset(rva, 1, what, &end);
    return bytes_.Text(offset, what, end);
  }
  std::string_view View(std::uint64_t rva, std::uint64_t count, const std::string& what) const {
    return bytes_.View(Offset(rva, count, what), count, what);
  }

 private:
  const Bytes& bytes_;
  std::vector<Section> sections_;
};

std::string PeMachineName(std::uint16_t machine) {
  switch (machine) {
    case 0x014C:
      return "i386";
    case 0x8664:
      return "x86-64";
    case 0xAA64:
      return "arm64";
    case 0x01C4:
      return "arm";
    default:
      return "machine " + Hex(machine);
  }
}

std::vector<std::string> PeExports(const Bytes& bytes, const Pe& pe, Directory directory) {
  std::vector<std::string> exports;
  if (directory.rva == 0 || directory.size == 0) return exports;
  const std::uint32_t base = pe.U32(directory.rva + 16, "the export directory");
  const std::uint64_t functions = pe.U32(directory.rva + 20, "the export directory");
  const std::uint64_t names = pe.U32(directory.rva + 24, "the export directory");
  const std::uint32_t function_table = pe.U32(directory.rva + 28, "the export directory");
  const std::uint32_t name_table = pe.U32(directory.rva + 32, "the export directory");
  const std::uint32_t ordinal_table = pe.U32(directory.rva + 36, "the export directory");
  // Each table lies whole in the file, which so bounds its count.
  if (functions > 0) pe.Offset(function_table, 4 * functions, "the export address table");
  if (names > 0) {
    pe.Offset(name_table, 4 * names, "the export name table");
    pe.Offset(ordinal_table, 2 * names, "the export ordinal table");
  }
  // Every name with the entry it names; an entry may have several (aliases),
  // and each of them is an export.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> named;  // entry, name number
  named.reserve(names);
  for (std::uint32_t i = 0; i < names; ++i) {
    const std::uint16_t index = pe.U16(ordinal_table + 2ull * i, "the export ordinal table");
    if (index >= functions)
      throw ReadError("export name " + std::to_string(i) + " points to entry " + std::to_string(index) + " of " +
                      std::to_string(functions));
    named.emplace_back(index, i);
  }
  // By entry, and an entry's names in the table's order (the name numbers).
  std::sort(named.begin(), named.end());
  Budget budget(bytes, "the export table");
  auto name = named.begin();
  for (std::uint32_t i = 0; i < functions; ++i) {
    if (name == named.end() || name->first != i) {
      if (pe.U32(function_table + 4ull * i, "the export address table") == 0) continue;  // an unused ordinal
      budget.Spend(4);
      exports.push_back("#" + std::to_string(std::uint64_t(base) + i));
      continue;
    }
    for (; name != named.end() && name->first == i; ++name)
      exports.push_back(
          budget.Text(pe.Text(pe.U32(name_table + 4ull * name->second, "the export name table"), "an export name")));
  }
  return exports;
}

std::vector<Import> PeImports(const Bytes& bytes, const Pe& pe, Directory directory, bool wide) {
  std::vector<Import> imports;
  if (directory.rva == 0 || directory.size == 0) return imports;
  Budget budget(bytes, "the import table");
  for (std::uint64_t at = directory.rva;; at += 20) {
    budget.Spend(20);
    const std::uint32_t lookup = pe.U32(at, "the import directory");
    const std::uint32_t name = pe.U32(at + 12, "the import directory");
    const std::uint32_t thunks = pe.U32(at + 16, "the import directory");
    if (name == 0 && thunks == 0) break;  // the closing entry
    Import& import = imports.emplace_back();
    import.dll = budget.Text(pe.Text(name, "an imported DLL's name"));
    const std::uint64_t table = lookup != 0 ? lookup : thunks;
    const int width = wide ? 8 : 4;
    const std::uint64_t by_ordinal = wide ? 1ull << 63 : 1ull << 31;
    const std::string what = "the import table of " + import.dll;
    for (std::uint64_t k = 0;; ++k) {
      budget.Spend(width);
      const std::uint64_t entry = wide ? pe.U64(table + k * width, what) : pe.U32(table + k * width, what);
      if (entry == 0) break;
      if (entry & by_ordinal) {
        import.functions.push_back("#" + std::to_string(entry & 0xFFFF));
      } else {
        import.functions.push_back(budget.Text(pe.Text((entry & 0x7FFFFFFF) + 2, "an imported function's name")));
      }
    }
  }
  return imports;
}

// UTF-16LE text up to its NUL or `end`, as UTF-8; a lone surrogate becomes
// U+FFFD.
std::string Utf8(std::string_view data, std::uint64_t offset, std::uint64_t end, std::uint64_t* after) {
  std::string text;
  std::uint64_t at = offset;
  const auto unit = [&](std::uint64_t i) {
    return std::uint32_t(static_cast<unsigned char>(data[i])) | std::uint32_t(static_cast<unsigned char>(data[i + 1]))
                                                                    << 8;
  };
  while (at + 2 <= end) {
    std::uint32_t c = unit(at);
    at += 2;
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && at + 2 <= end && unit(at) >= 0xDC00 && unit(at) < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(at) - 0xDC00);
      at += 2;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      text += char(c);
    } else if (c < 0x800) {
      text += char(0xC0 | c >> 6);
      text += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += char(0xE0 | c >> 12);
      text += char(0x80 | (c >> 6 & 0x3F));
      text += char(0x80 | (c & 0x3F));
    } else {
      text += char(0xF0 | c >> 18);
      text += char(0x80 | (c >> 12 & 0x3F));
      text += char(0x80 | (c >> 6 & 0x3F));
      text += char(0x80 | (c & 0x3F));
    }
  }
  if (after) *after = at;
  return text;
}

std::uint64_t Align4(std::uint64_t offset) { return (offset + 3) & ~std::uint64_t(3); }

// One block of a version resource (VS_VERSIONINFO, StringFileInfo,
// StringTable, String, ...): a length, a value length, a type, a UTF-16 key,
// the value and the children, each aligned to 4 bytes.
struct VersionBlock {
  std::uint64_t end;  // where the block ends
  std::uint16_t value_length;
  std::string key;
  std::uint64_t value;     // where its value starts
  std::uint64_t children;  // where its children would start for a binary value
};

VersionBlock ReadBlock(const Bytes& data, std::uint64_t offset, std::uint64_t limit) {
  data.Need(offset, 6, "a version resource block", limit);
  const std::uint16_t length = data.U16(offset, "a version resource block");
  if (length < 6)
    throw ReadError("a version resource block at " + Hex(offset) + " is " + std::to_string(length) + " bytes long");
  data.Need(offset, length, "a version resource block", limit);
  VersionBlock block;
  block.end = offset + length;
  block.value_length = data.U16(offset + 2, "a version resource block");
  std::uint64_t after = 0;
  block.key = Utf8(data.View(0, data.size(), "the version resource"), offset + 6, block.end, &after);
  block.value = Align4(after);
  block.children = Align4(block.value + block.value_length);
  return block;
}

// The children of a block, from `start` to the block's end.
template <class Visit>
void Children(const Bytes& data, std::uint64_t start, std::uint64_t end, Visit visit) {
  for (std::uint64_t at = Align4(start); at < end;) {
    const VersionBlock child = ReadBlock(data, at, end);
    visit(child);
    at = Align4(child.end);
  }
}

VersionResource ParseVersion(std::string_view resource) {
  const Bytes data(resource);
  const VersionBlock root = ReadBlock(data, 0, data.size());
  if (root.key != "VS_VERSION_INFO") throw ReadError("the version resource's block is \"" + root.key + "\"");
  if (root.value_length < 52) throw ReadError("the version resource has no fixed file information");
  data.Need(root.value, 52, "the fixed file information", root.end);
  if (data.U32(root.value, "the fixed file information") != 0xFEEF04BD)
    throw ReadError("the fixed file information lacks its signature 0xFEEF04BD");
  VersionResource version;
  const auto four = [&](std::uint64_t at, std::uint16_t(&numbers)[4]) {
    const std::uint32_t high = data.U32(at, "the fixed file information");
    const std::uint32_t low = data.U32(at + 4, "the fixed file information");
    numbers[0] = std::uint16_t(high >> 16);
    numbers[1] = std::uint16_t(high);
    numbers[2] = std::uint16_t(low >> 16);
    numbers[3] = std::uint16_t(low);
  };
  four(root.value + 8, version.file_version);
  four(root.value + 16, version.product_version);
  version.file_type = data.U32(root.value + 36, "the fixed file information");
  bool table_read = false;
  Children(data, root.children, root.end, [&](const VersionBlock& info) {
    if (info.key != "StringFileInfo") return;
    Children(data, info.children, info.end, [&](const VersionBlock& table) {
      if (table_read) return;
      table_read = true;
      Children(data, table.children, table.end, [&](const VersionBlock& entry) {
        // A text value's length counts UTF-16 units, and some writers count
        // bytes: the text is read up to its NUL within the block instead.
        version.strings[entry.key] = Utf8(resource, entry.value, entry.end, nullptr);
      });
    });
  });
  return version;
}

// The first version resource (type 16, any name, any language) of the
// resource directory, or none.
std::optional<VersionResource> PeVersion(const Pe& pe, Directory directory) {
  if (directory.rva == 0 || directory.size == 0) return std::nullopt;
  const std::uint64_t root = directory.rva;
  // The entry of `table` with `id` (or its first entry when id is negative):
  // its offset word, or none.
  const auto find = [&](std::uint64_t table, long id) -> std::optional<std::uint32_t> {
    const std::string what = "the resource directory";
    const std::uint64_t named = pe.U16(table + 12, what), ids = pe.U16(table + 14, what);
    for (std::uint64_t i = 0; i < named + ids; ++i) {
      const std::uint64_t entry = table + 16 + 8 * i;
      const std::uint32_t name = pe.U32(entry, what);
      if (id < 0 || (i >= named && name == std::uint32_t(id))) return pe.U32(entry + 4, what);
    }
    return std::nullopt;
  };
  const auto subdirectory = [&](std::uint32_t word) {
    if (!(word & 0x80000000u)) throw ReadError("the resource directory has data where a table belongs");
    return root + (word & 0x7FFFFFFFu);
  };
  const std::optional<std::uint32_t> type = find(root, 16);
  if (!type) return std::nullopt;
  const std::optional<std::uint32_t> name = find(subdirectory(*type), -1);
  if (!name) return std::nullopt;
  const std::optional<std::uint32_t> language = find(subdirectory(*name), -1);
  if (!language) return std::nullopt;
  if (*language & 0x80000000u) throw ReadError("the resource directory has a table where data belongs");
  const std::uint64_t entry = root + *language;
  const std::uint32_t rva = pe.U32(entry, "a resource data entry");
  const std::uint32_t size = pe.U32(entry + 4, "a resource data entry");
  return ParseVersion(pe.View(rva, size, "the version resource"));
}

constexpr std::string_view kDescriptionStart = "vexblocks description 1\n";
constexpr std::uint64_t kMaxDescription = 1 << 16;

// The description among the RCDATA resources (type 10, any name, its first
// language): the first whose data starts as a description does.
std::optional<blockhost::Description> PeDescription(const Pe& pe, Directory directory) {
  if (directory.rva == 0 || directory.size == 0) return std::nullopt;
  const std::uint64_t root = directory.rva;
  const std::string what = "the resource directory";
  const auto entries = [&](std::uint64_t table) {
    return std::uint64_t(pe.U16(table + 12, what)) + pe.U16(table + 14, what);
  };
  const auto subdirectory = [&](std::uint32_t word) {
    if (!(word & 0x80000000u)) throw ReadError("the resource directory has data where a table belongs");
    return root + (word & 0x7FFFFFFFu);
  };
  for (std::uint64_t t = 0; t < entries(root); ++t) {
    const std::uint64_t type = root + 16 + 8 * t;
    if (pe.U32(type, what) != 10) continue;
    // One table of RCDATA, of at most a few thousand resources: a hostile
    // file's counts cost no more.
    const std::uint64_t names = subdirectory(pe.U32(type + 4, what));
    for (std::uint64_t n = 0; n < std::min<std::uint64_t>(entries(names), 4096); ++n) {
      const std::uint64_t languages = subdirectory(pe.U32(names + 16 + 8 * n + 4, what));
      if (entries(languages) == 0) continue;
      const std::uint32_t data = pe.U32(languages + 16 + 4, what);
      if (data & 0x80000000u) throw ReadError("the resource directory has a table where data belongs");
      const std::uint32_t rva = pe.U32(root + data, "a resource data entry");
      const std::uint32_t size = pe.U32(root + data + 4, "a resource data entry");
      if (size < kDescriptionStart.size() || size > kMaxDescription) continue;
      const std::string_view text = pe.View(rva, size, "an RCDATA resource");
      if (text.substr(0, kDescriptionStart.size()) == kDescriptionStart) return ParseDescription(text);
    }
    break;
  }
  return std::nullopt;
}

// The certificate table (data directory 4), or none in an unsigned image. Its
// directory entry holds a file offset: the table is not mapped, and lies in
// no section, usually at the file's end. Each WIN_CERTIFICATE is its length,
// revision and type, then its data, the next one 8-byte aligned.
std::optional<CertificateTable> PeSignature(const Bytes& bytes, Directory directory) {
  if (directory.size == 0) return std::nullopt;
  CertificateTable table;
  table.offset = directory.rva;
  table.bytes = directory.size;
  bytes.Need(table.offset, table.bytes, "the certificate table");
  const std::uint64_t end = std::uint64_t(table.offset) + table.bytes;
  for (std::uint64_t at = table.offset; at < end;) {
    bytes.Need(at, 8, "a certificate", end);
    Certificate& certificate = table.certificates.emplace_back();
    certificate.bytes = bytes.U32(at, "a certificate");
    certificate.revision = bytes.U16(at + 4, "a certificate");
    certificate.type = bytes.U16(at + 6, "a certificate");
    if (certificate.bytes < 8)
      throw ReadError("a certificate at " + Hex(at) + " is " + std::to_string(certificate.bytes) + " bytes long");
    bytes.Need(at, certificate.bytes, "a certificate", end);
    at += (std::uint64_t(certificate.bytes) + 7) & ~std::uint64_t(7);
  }
  return table;
}

// Runs `read`; an error goes to `error` instead.
template <class T, class Read>
void ReadPart(T& value, std::string& error, Read read) {
  try {
    value = read();
  } catch (const ReadError& e) {
    error = e.what();
  }
}

Image ReadPe(const Bytes& bytes) {
  Image image;
  const std::uint64_t header = bytes.U32(0x3C, "the DOS header's pointer to the PE header");
  if (bytes.U32(header, "the PE signature") != 0x00004550)
    throw ReadError("no PE signature at " + Hex(header) + " (the DOS header points there)");
  const std::uint64_t file_header = header + 4;
  image.machine = bytes.U16(file_header, "the file header");
  image.machine_name = PeMachineName(image.machine);
  const std::uint64_t section_count = bytes.U16(file_header + 2, "the file header");
  const std::uint64_t optional_size = bytes.U16(file_header + 16, "the file header");
  image.characteristics = bytes.U16(file_header + 18, "the file header");
  const std::uint64_t optional = file_header + 20;
  bytes.Need(optional, optional_size, "the optional header");
  const std::uint16_t magic = bytes.U16(optional, "the optional header");
  if (magic != 0x10B && magic != 0x20B)
    throw ReadError("the optional header's magic is " + Hex(magic) + ", neither PE32 (0x10B) nor PE32+ (0x20B)");
  const bool wide = magic == 0x20B;
  image.format = wide ? Format::kPe32Plus : Format::kPe32;
  if (optional_size < 72) throw ReadError("the optional header is " + std::to_string(optional_size) + " bytes long");
  image.dll_characteristics = bytes.U16(optional + 70, "the optional header");

  const std::uint64_t count_at = optional + (wide ? 108 : 92);
  const std::uint64_t optional_end = optional + optional_size;
  std::uint64_t directory_count = 0;
  if (count_at + 4 <= optional_end) directory_count = bytes.U32(count_at, "the optional header");
  const auto directory = [&](std::uint64_t index) {
    Directory d;
    const std::uint64_t at = count_at + 4 + 8 * index;
    if (index < directory_count && at + 8 <= optional_end) {
      d.rva = bytes.U32(at, "the data directories");
      d.size = bytes.U32(at + 4, "the data directories");
    }
    return d;
  };

  if (section_count > kMaxSections)
    throw ReadError("the file header counts " + std::to_string(section_count) + " sections, more than " +
                    std::to_string(kMaxSections));
  std::vector<Section> sections;
  for (std::uint64_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = optional_end + 40 * i;
    bytes.Need(at, 40, "the section table");
    sections.push_back({bytes.U32(at + 12, "the section table"), bytes.U32(at + 16, "the section table"),
                        bytes.U32(at + 20, "the section table")});
  }
  const Pe pe(bytes, std::move(sections));
  ReadPart(image.exports, image.exports_error, [&] { return PeExports(bytes, pe, directory(0)); });
  ReadPart(image.imports, image.imports_error, [&] { return PeImports(bytes, pe, directory(1), wide); });
  ReadPart(image.version, image.version_error, [&] { return PeVersion(pe, directory(2)); });
  ReadPart(image.description, image.description_error, [&] { return PeDescription(pe, directory(2)); });
  ReadPart(image.signature, image.signature_error, [&] { return PeSignature(bytes, directory(4)); });
  return image;
}

// ---------------------------------------------------------------- ELF

std::string ElfMachineName(std::uint16_t machine) {
  switch (machine) {
    case 3:
      return "i386";
    case 62:
      return "x86-64";
    case 40:
      return "arm";
    case 183:
      return "aarch64";
    default:
      return "machine " + std::to_string(machine);
  }
}

struct ElfSection {
  std::uint32_t name;  // in the section names' string table
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint32_t link;
  std::uint64_t entry_size;
};

// A part of the file: a table, a string table.
struct Span {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The dynamic symbols and the dynamic entries of an ELF file, wherever they
// were found (sections, or the dynamic segment), read the same way.
class ElfTables {
 public:
  ElfTables(const Bytes& bytes, bool wide) : bytes_(bytes), wide_(wide) {}

  // A text of a string table.
  std::string Text(Span table, std::uint64_t index, const std::string& what) const {
    if (index >= table.size) throw ReadError(what + " lies beyond its string table");
    return bytes_.Text(table.offset + index, what, table.offset + table.size);
  }

  // The symbols of `symbols` that the object defines for others: defined
  // (not undefined, not absolute), global or weak, of default or protected
  // visibility, and neither a section nor a file symbol.
  std::vector<std::string> Exports(Span symbols, Span names) const {
    const std::uint64_t size = wide_ ? 24 : 16;
    bytes_.Need(symbols.offset, symbols.size, "the dynamic symbol table");
    Budget budget(bytes_, "the dynamic symbol table");
    std::vector<std::string> exports;
    for (std::uint64_t at = symbols.offset; at + size <= symbols.offset + symbols.size; at += size) {
      const std::string what = "a dynamic symbol";
      const std::uint8_t info = bytes_.U8(at + (wide_ ? 4 : 12), what);
      const std::uint8_t other = bytes_.U8(at + (wide_ ? 5 : 13), what);
      const std::uint16_t section = bytes_.U16(at + (wide_ ? 6 : 14), what);
      const int binding = info >> 4, type = info & 0xF, visibility = other & 3;
      if (section == 0 || section == 0xFFF1 || (binding != 1 && binding != 2) || (visibility != 0 && visibility != 3) ||
          type == 3 || type == 4)
        continue;
      exports.push_back(budget.Text(Text(names, bytes_.U32(at, what), "a symbol's name")));
    }
    return exports;
  }

  // The libraries that the dynamic entries of `dynamic` name (DT_NEEDED), up
  // to DT_NULL.
  std::vector<std::string> Needed(Span dynamic, Span names) const {
    bytes_.Need(dynamic.offset, dynamic.size, "the dynamic section");
    Budget budget(bytes_, "the dynamic section");
    std::vector<std::string> needed;
    for (const auto& [tag, value] : Entries(dynamic)) {
      if (tag != 1) continue;  // DT_NEEDED
      needed.push_back(budget.Text(Text(names, value, "a needed library's name")));
    }
    return needed;
  }

  // The tag and value of each dynamic entry, up to DT_NULL.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Entries(Span dynamic) const {
    bytes_.Need(dynamic.offset, dynamic.size, "the dynamic section");
    const std::uint64_t size = wide_ ? 16 : 8;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    for (std::uint64_t at = dynamic.offset; at + size <= dynamic.offset + dynamic.size; at += size) {
      const std::string what = "the dynamic section";
      const std::uint64_t tag = wide_ ? bytes_.U64(at, what) : bytes_.U32(at, what);
      if (tag == 0) break;  // DT_NULL
      entries.emplace_back(tag, wide_ ? bytes_.U64(at + 8, what) : bytes_.U32(at + 4, what));
    }
    return entries;
  }

 private:
  const Bytes& bytes_;
  bool wide_;
};

// An ELF file's program headers, as its loader maps addresses to the file:
// its loaded segments (PT_LOAD) and its dynamic segment (PT_DYNAMIC).
class ElfSegments {
 public:
  // Reads the program headers; throws ReadError where there are none or
  // they do not fit the file.
  ElfSegments(const Bytes& bytes, bool wide) : bytes_(bytes) {
    const std::uint64_t table = wide ? bytes.U64(32, "the ELF header") : bytes.U32(28, "the ELF header");
    const std::uint64_t entry_size = bytes.U16(wide ? 54 : 42, "the ELF header");
    const std::uint64_t count = bytes.U16(wide ? 56 : 44, "the ELF header");
    if (count == 0) throw ReadError("the ELF file has neither section headers nor program headers");
    if (entry_size < (wide ? 56u : 32u))
      throw ReadError("the ELF program headers are " + std::to_string(entry_size) + " bytes each");
    bytes.Need(table, count * entry_size, "the ELF program headers");
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = table + i * entry_size;
      const std::string what = "the ELF program headers";
      Segment segment;
      segment.type = bytes.U32(at, what);
      segment.offset = wide ? bytes.U64(at + 8, what) : bytes.U32(at + 4, what);
      segment.address = wide ? bytes.U64(at + 16, what) : bytes.U32(at + 8, what);
      segment.size = wide ? bytes.U64(at + 32, what) : bytes.U32(at + 16, what);
      segments_.push_back(segment);
    }
  }

  // The file offset of `size` bytes at `address`, all in one loaded
  // segment's bytes in the file.
  std::uint64_t Offset(std::uint64_t address, std::uint64_t size, const std::string& what) const {
    for (const Segment& s : segments_) {
      if (s.type != 1 || address < s.address || address - s.address >= s.size) continue;  // PT_LOAD
      const std::uint64_t at = s.offset + (address - s.address);
      bytes_.Need(at, size, what, s.offset + s.size);
      return at;
    }
    throw ReadError(what + " at address " + Hex(address) + " lies in no loaded segment's bytes");
  }

  // The dynamic segment's bytes in the file; none without one.
  std::optional<Span> Dynamic() const {
    for (const Segment& s : segments_)
      if (s.type == 2) return Span{s.offset, s.size};  // PT_DYNAMIC
    return std::nullopt;
  }

 private:
  struct Segment {
    std::uint32_t type;
    std::uint64_t offset, address, size;
  };
  const Bytes& bytes_;
  std::vector<Segment> segments_;
};

// The dynamic entries' tags and values, up to DT_NULL.
using DynamicEntries = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The value of the dynamic entry `tag`; none without one.
std::optional<std::uint64_t> DynamicValue(const DynamicEntries& entries, std::uint64_t tag) {
  for (const auto& [t, v] : entries)
    if (t == tag) return v;
  return std::nullopt;
}

// How many dynamic symbols there are, where no section header says: the
// hash table's count (DT_HASH's nchain), or the highest symbol that
// DT_GNU_HASH's chains reach.
std::uint64_t ElfSymbolCount(const Bytes& bytes, bool wide, const ElfSegments& segments,
                             const DynamicEntries& entries) {
  if (const std::optional<std::uint64_t> hash = DynamicValue(entries, 4))  // DT_HASH: nbucket, nchain
    return bytes.U32(segments.Offset(*hash + 4, 4, "the symbol hash table"), "the symbol hash table");
  const std::optional<std::uint64_t> gnu = DynamicValue(entries, 0x6FFFFEF5);  // DT_GNU_HASH
  if (!gnu) throw ReadError("the dynamic segment gives no hash table (DT_HASH or DT_GNU_HASH) to count the symbols by");
  const std::string what = "the GNU symbol hash table";
  const std::uint64_t header = segments.Offset(*gnu, 16, what);
  const std::uint64_t buckets = bytes.U32(header, what), first = bytes.U32(header + 4, what);
  const std::uint64_t bloom = bytes.U32(header + 8, what) * (wide ? 8ull : 4ull);
  const std::uint64_t bucket_table = segments.Offset(*gnu + 16 + bloom, 4 * buckets, what);
  std::uint64_t last = 0;
  for (std::uint64_t b = 0; b < buckets; ++b)
    last = std::max<std::uint64_t>(last, bytes.U32(bucket_table + 4 * b, what));
  if (last < first) return first;
  // The chain of the highest bucket ends with a value whose lowest bit is
  // set; each step reads a word further into the file.
  for (std::uint64_t i = last;; ++i) {
    const std::uint64_t chain =
        bytes.U32(segments.Offset(*gnu + 16 + bloom + 4 * buckets + 4 * (i - first), 4, what), what);
    if (chain & 1) return i + 1;
  }
}

// An ELF file without section headers, read as its loader reads it: the
// program headers map addresses to the file (PT_LOAD), and the dynamic
// segment (PT_DYNAMIC) gives the string table (DT_STRTAB, DT_STRSZ), the
// symbol table (DT_SYMTAB) and its count (ElfSymbolCount).
void ReadElfSegments(const Bytes& bytes, bool wide, Image& image) {
  image.elf_section_headers = false;
  const ElfSegments segments(bytes, wide);
  const std::optional<Span> dynamic = segments.Dynamic();
  if (!dynamic) return;  // no dynamic segment: nothing exported, nothing needed
  const ElfTables tables(bytes, wide);
  DynamicEntries entries;
  const std::string error = [&] {
    try {
      entries = tables.Entries(*dynamic);
      return std::string();
    } catch (const ReadError& e) {
      return std::string(e.what());
    }
  }();
  if (!error.empty()) {
    image.exports_error = image.needed_error = error;
    return;
  }
  const auto strings = [&]() -> Span {
    const std::optional<std::uint64_t> address = DynamicValue(entries, 5), size = DynamicValue(entries, 10);
    if (!address || !size) throw ReadError("the dynamic segment gives no string table (DT_STRTAB and DT_STRSZ)");
    return {segments.Offset(*address, *size, "the dynamic string table"), *size};
  };
  ReadPart(image.needed, image.needed_error, [&] {
    if (!DynamicValue(entries, 1)) return std::vector<std::string>();
    return tables.Needed(*dynamic, strings());
  });
  ReadPart(image.exports, image.exports_error, [&] {
    const std::optional<std::uint64_t> symbols = DynamicValue(entries, 6);  // DT_SYMTAB
    if (!symbols) return std::vector<std::string>();
    const std::uint64_t size = wide ? 24 : 16;
    if (const std::optional<std::uint64_t> entry = DynamicValue(entries, 11); entry && *entry != size)
      throw ReadError("the dynamic symbols are " + std::to_string(*entry) + " bytes each");
    const std::uint64_t count = ElfSymbolCount(bytes, wide, segments, entries);
    return tables.Exports({segments.Offset(*symbols, count * size, "the dynamic symbol table"), count * size},
                          strings());
  });
}

// The section headers of an ELF file, `count` of `entry_size` bytes at
// `table`; throws ReadError where they do not fit the file.
std::vector<ElfSection> ElfSections(const Bytes& bytes, bool wide, std::uint64_t table, std::uint64_t entry_size,
                                    std::uint64_t count) {
  if (count > kMaxElfSections || entry_size < (wide ? 64u : 40u))
    throw ReadError("the ELF section headers are " + std::to_string(count) + " of " + std::to_string(entry_size) +
                    " bytes");
  bytes.Need(table, count * entry_size, "the ELF section headers");
  std::vector<ElfSection> sections;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = table + i * entry_size;
    const std::string what = "the ELF section headers";
    ElfSection s;
    s.name = bytes.U32(at, what);
    s.type = bytes.U32(at + 4, what);
    s.offset = wide ? bytes.U64(at + 24, what) : bytes.U32(at + 16, what);
    s.size = wide ? bytes.U64(at + 32, what) : bytes.U32(at + 20, what);
    s.link = bytes.U32(at + (wide ? 40 : 24), what);
    s.entry_size = wide ? bytes.U64(at + 56, what) : bytes.U32(at + 36, what);
    sections.push_back(s);
  }
  return sections;
}

// The description in the section .vexb_description, found through the
// section names' table (e_shstrndx); none without it.
std::optional<blockhost::Description> ElfDescription(const Bytes& bytes, bool wide, const ElfTables& tables,
                                                     const std::vector<ElfSection>& sections) {
  const std::uint64_t names = bytes.U16(wide ? 62 : 50, "the ELF header");  // e_shstrndx
  if (names >= sections.size() || sections[names].type != 3) return std::nullopt;
  const Span section_names{sections[names].offset, sections[names].size};
  for (const ElfSection& s : sections) {
    if (s.type != 1 || tables.Text(section_names, s.name, "a section's name") != ".vexb_description") continue;
    if (s.size > kMaxDescription) throw ReadError("the description is " + std::to_string(s.size) + " bytes long");
    bytes.Need(s.offset, s.size, "the description");
    std::string_view text = bytes.View(s.offset, s.size, "the description");
    // The section holds the text and its terminating NUL.
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return ParseDescription(text);
  }
  return std::nullopt;
}

Image ReadElf(const Bytes& bytes) {
  Image image;
  const std::uint8_t elf_class = bytes.U8(4, "the ELF identification");
  const std::uint8_t data = bytes.U8(5, "the ELF identification");
  if (elf_class != 1 && elf_class != 2)
    throw ReadError("ELF class " + std::to_string(elf_class) + " is neither 32 nor 64 bits");
  if (data != 1) throw ReadError("not a little-endian ELF file (data encoding " + std::to_string(data) + ")");
  const bool wide = elf_class == 2;
  image.format = wide ? Format::kElf64 : Format::kElf32;
  image.elf_type = bytes.U16(16, "the ELF header");
  image.machine = bytes.U16(18, "the ELF header");
  image.machine_name = ElfMachineName(image.machine);
  const std::uint64_t table = wide ? bytes.U64(40, "the ELF header") : bytes.U32(32, "the ELF header");
  const std::uint64_t entry_size = bytes.U16(wide ? 58 : 46, "the ELF header");
  const std::uint64_t count = bytes.U16(wide ? 60 : 48, "the ELF header");
  if (count == 0) {
    // The loader needs no section headers: neither does the reading.
    ReadElfSegments(bytes, wide, image);
    return image;
  }
  const std::vector<ElfSection> sections = ElfSections(bytes, wide, table, entry_size, count);
  // The string table that section `s` links to, as a bounded part of the file.
  const auto strings = [&](const ElfSection& s) -> Span {
    if (s.link >= sections.size() || sections[s.link].type != 3)
      throw ReadError("a section links to section " + std::to_string(s.link) + ", which is no string table");
    const ElfSection& linked = sections[s.link];
    bytes.Need(linked.offset, linked.size, "a string table");
    return {linked.offset, linked.size};
  };
  const ElfTables tables(bytes, wide);

  // An object has one table of dynamic symbols and one dynamic section: the
  // first of each counts.
  ReadPart(image.exports, image.exports_error, [&] {
    for (const ElfSection& s : sections) {
      if (s.type != 11) continue;  // SHT_DYNSYM
      if (s.entry_size != (wide ? 24u : 16u))
        throw ReadError("the dynamic symbols are " + std::to_string(s.entry_size) + " bytes each");
      bytes.Need(s.offset, s.size, "the dynamic symbol table");
      return tables.Exports({s.offset, s.size}, strings(s));
    }
    return std::vector<std::string>();
  });
  ReadPart(image.needed, image.needed_error, [&] {
    for (const ElfSection& s : sections) {
      if (s.type != 6) continue;  // SHT_DYNAMIC
      bytes.Need(s.offset, s.size, "the dynamic section");
      return tables.Needed({s.offset, s.size}, strings(s));
    }
    return std::vector<std::string>();
  });
  ReadPart(image.description, image.description_error, [&] { return ElfDescription(bytes, wide, tables, sections); });
  return image;
}

}  // namespace

blockhost::Description ParseDescription(std::string_view text) {
  if (text.substr(0, kDescriptionStart.size()) != kDescriptionStart)
    throw ReadError("the description does not start with \"vexblocks description 1\"");
  blockhost::Description description;
  std::size_t number = 1;
  for (std::size_t at = kDescriptionStart.size(); at < text.size(); ++number) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> words;
    for (std::string& word : blockhost::Split(line, ' '))
      if (!word.empty()) words.push_back(std::move(word));
    const std::string where = "line " + std::to_string(number + 1) + " of the description";
    if (words.size() == 2 && words[0] == "model") {
      description.model = words[1];
    } else if (words.size() == 2 && words[0] == "signature") {
      description.signature = words[1];
    } else if (words.size() == 3 && words[0] == "V" + std::to_string(description.variables.size())) {
      const std::optional<Role> role = blockhost::RoleByName(words[1]);
      if (!role) throw ReadError(where + ": no role \"" + words[1] + "\"");
      description.variables.push_back({words[2], *role});
    } else {
      throw ReadError(where + " is not understood: \"" + std::string(line.substr(0, 80)) + "\"");
    }
  }
  if (description.model.empty() || description.signature.empty() || description.variables.empty())
    throw ReadError("the description lacks its model, signature or variables");
  if (description.signature.size() != description.variables.size() + 2)
    throw ReadError("the description's signature " + description.signature + " does not have its " +
                    std::to_string(description.variables.size()) + " variables");
  return description;
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::kPe32:
      return "PE32";
    case Format::kPe32Plus:
      return "PE32+";
    case Format::kElf32:
      return "ELF32";
    case Format::kElf64:
      return "ELF64";
  }
  return "?";
}

Image Read(std::string_view data) {
  const Bytes bytes(data);
  if (data.size() >= 2 && data.substr(0, 2) == "MZ") return ReadPe(bytes);
  if (data.size() >= 4 && data.substr(0, 4) ==
                              "\x7F"
                              "ELF")
    return ReadElf(bytes);
  std::string start;
  for (std::size_t i = 0; i < std::min<std::size_t>(data.size(), 4); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(data[i]));
    start += hex;
  }
  throw ReadError(data.empty() ? "an empty file, neither a PE nor an ELF image"
                               : "neither a PE nor an ELF image: it starts with" + start);
}

std::size_t NameBlockRun(std::string_view bytes, const std::vector<std::string_view>& names) {
  if (names.empty()) return 0;
  const std::string first = std::string(names[0]) + '\0';
  std::size_t longest = 0;
  for (std::size_t at = bytes.find(first); at != std::string_view::npos; at = bytes.find(first, at + 1)) {
    std::size_t pos = at, rows = 0;
    for (std::string_view name : names) {
      if (bytes.size() - pos < name.size() + 1 || bytes.compare(pos, name.size(), name) != 0 ||
          bytes[pos + name.size()] != '\0')
        break;
      pos += name.size() + 1;
      ++rows;
    }
    longest = std::max(longest, rows);
  }
  return longest;
}

}  // namespace vexb::image
