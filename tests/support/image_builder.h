// Plug-in files made byte by byte for the tests of the file reader: a small
// 32-bit PE DLL with an export table and a certificate table, and an ELF
// shared object without section headers, found through its program headers
// and dynamic segment. Each is just sound enough to be read, and each field a
// test breaks is a member to set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexb::test {

// Writes `value` little-endian as `width` bytes at `offset`, growing `bytes`
// as needed.
inline void Put(std::string& bytes, std::uint64_t offset, std::uint64_t value, int width) {
  if (bytes.size() < offset + width) bytes.resize(offset + width, '\0');
  for (int i = 0; i < width; ++i) bytes[offset + i] = char(value >> (8 * i) & 0xFF);
}

struct PeExport {
  std::uint32_t address;           // 0: an unused ordinal
  std::vector<std::string> names;  // none, one, or aliases
};

// A PE32 i386 DLL whose one section (RVA 0x1000, at 0x200 in the file) holds
// the export directory and its tables.
struct PeBuilder {
  std::vector<PeExport> exports = {{0x1000, {"vexbcppBlockEntryPoint"}}};
  std::uint32_t ordinal_base = 1;
  // What the export directory claims, where not left to the tables above.
  std::uint64_t function_count = UINT64_MAX;
  // Many names all pointing to the first name's text.
  std::uint32_t repeated_names = 0;
  // The certificate table: appended with `certificates` bytes (0: unsigned);
  // the directory may claim more than that.
  std::uint32_t certificate_bytes = 0;
  std::uint32_t claimed_certificate_bytes = 0;  // 0: as appended

  std::string Build() const {
    constexpr std::uint32_t kSectionRva = 0x1000, kSectionFile = 0x200;
    // The section's data: the directory at 0, the tables, the names.
    std::string data(40, '\0');
    std::vector<std::pair<std::string, std::uint32_t>> names;  // text, entry
    for (std::uint32_t i = 0; i < exports.size(); ++i)
      for (const std::string& name : exports[i].names) names.emplace_back(name, i);
    const std::uint32_t functions = std::uint32_t(exports.size());
    const std::uint32_t name_count = std::uint32_t(names.size()) + repeated_names;
    const std::uint32_t function_table = 40, name_table = function_table + 4 * functions,
                        ordinal_table = name_table + 4 * name_count;
    std::uint32_t text = ordinal_table + 2 * name_count;
    for (std::uint32_t i = 0; i < functions; ++i) Put(data, function_table + 4 * i, exports[i].address, 4);
    std::uint32_t first_text = 0;
    for (std::uint32_t k = 0; k < names.size(); ++k) {
      if (k == 0) first_text = text;
      Put(data, name_table + 4 * k, kSectionRva + text, 4);
      Put(data, ordinal_table + 2 * k, names[k].second, 2);
      data.resize(text);
      data += names[k].first + '\0';
      text = std::uint32_t(data.size());
    }
    for (std::uint32_t k = std::uint32_t(names.size()); k < name_count; ++k) {
      Put(data, name_table + 4 * k, kSectionRva + first_text, 4);
      Put(data, ordinal_table + 2 * k, 0, 2);
    }
    Put(data, 16, ordinal_base, 4);
    Put(data, 20, function_count == UINT64_MAX ? functions : function_count, 4);
    Put(data, 24, name_count, 4);
    Put(data, 28, kSectionRva + function_table, 4);
    Put(data, 32, kSectionRva + name_table, 4);
    Put(data, 36, kSectionRva + ordinal_table, 4);
    data.resize((data.size() + 0x1FF) & ~std::size_t(0x1FF), '\0');

    std::string file(kSectionFile, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    Put(file, 0x3C, 0x40, 4);
    Put(file, 0x40, 0x00004550, 4);  // "PE\0\0"
    Put(file, 0x44, 0x014C, 2);      // i386
    Put(file, 0x46, 1, 2);           // one section
    Put(file, 0x54, 224, 2);         // the optional header's size
    Put(file, 0x56, 0x2102, 2);      // image, 32-bit, DLL
    const std::uint64_t optional = 0x58;
    Put(file, optional, 0x10B, 2);             // PE32
    Put(file, optional + 70, 0x0540, 2);       // ASLR, NX, noSEH
    Put(file, optional + 92, 16, 4);           // data directories
    Put(file, optional + 96, kSectionRva, 4);  // 0: exports
    Put(file, optional + 100, 40, 4);
    const std::uint64_t section = optional + 224;
    file.replace(section, 6, ".edata");
    Put(file, section + 8, data.size(), 4);  // VirtualSize
    Put(file, section + 12, kSectionRva, 4);
    Put(file, section + 16, data.size(), 4);  // SizeOfRawData
    Put(file, section + 20, kSectionFile, 4);
    file += data;
    if (certificate_bytes > 0) {
      // One WIN_CERTIFICATE of PKCS#7 signed data; its content is no
      // concern of the reader's.
      const std::uint64_t at = file.size();
      Put(file, at, certificate_bytes, 4);
      Put(file, at + 4, 0x0200, 2);
      Put(file, at + 6, 2, 2);
      file.resize(at + certificate_bytes, '\x5A');
      Put(file, optional + 96 + 8 * 4, at, 4);
      Put(file, optional + 100 + 8 * 4, claimed_certificate_bytes ? claimed_certificate_bytes : certificate_bytes, 4);
    }
    return file;
  }
};

struct ElfSymbol {
  std::string name;
  bool defined;
};

// An ELF shared object (32-bit i386 or 64-bit x86-64) without section
// headers: one PT_LOAD over the whole file and a PT_DYNAMIC whose entries
// give the string table, the symbol table and its hash table (DT_HASH or
// DT_GNU_HASH), and the needed libraries.
struct ElfBuilder {
  bool wide = true;
  bool gnu_hash = false;
  bool hash = true;                  // false: no hash table at all
  bool dynamic = true;               // false: no PT_DYNAMIC
  std::uint64_t dynamic_offset = 0;  // 0: where it is; else where the header claims it
  std::vector<ElfSymbol> symbols = {{"vexbcppBlockEntryPoint", true}, {"malloc", false}};
  std::vector<std::string> needed = {"libc.so.6"};

  std::string Build() const {
    const std::uint64_t header = wide ? 64 : 52, program = wide ? 56 : 32, symbol = wide ? 24 : 16, word = wide ? 8 : 4;
    std::string file;
    // The string table and the symbols (a null symbol first).
    std::string strings(1, '\0');
    std::vector<std::uint64_t> name_at;
    for (const ElfSymbol& s : symbols) {
      name_at.push_back(strings.size());
      strings += s.name + '\0';
    }
    std::vector<std::uint64_t> needed_at;
    for (const std::string& library : needed) {
      needed_at.push_back(strings.size());
      strings += library + '\0';
    }
    const std::uint64_t phdrs = header, strtab = phdrs + 2 * program;
    std::uint64_t symtab = (strtab + strings.size() + 7) & ~std::uint64_t(7);
    const std::uint64_t count = symbols.size() + 1;
    std::uint64_t hash_at = symtab + count * symbol;
    file.resize(hash_at, '\0');
    file.replace(strtab, strings.size(), strings);
    for (std::uint64_t i = 0; i < symbols.size(); ++i) {
      const std::uint64_t at = symtab + (i + 1) * symbol;
      Put(file, at, name_at[i], 4);
      Put(file, at + (wide ? 4 : 12), 0x12, 1);                        // global function
      Put(file, at + (wide ? 6 : 14), symbols[i].defined ? 7 : 0, 2);  // a section, or undefined
    }
    if (gnu_hash) {
      // One bucket holding symbols 1..n, one bloom word; the chain's last
      // value has its lowest bit set.
      Put(file, hash_at, 1, 4);
      Put(file, hash_at + 4, 1, 4);
      Put(file, hash_at + 8, 1, 4);
      Put(file, hash_at + 12, 0, 4);
      Put(file, hash_at + 16, ~std::uint64_t(0), int(word));
      Put(file, hash_at + 16 + word, 1, 4);
      for (std::uint64_t i = 1; i < count; ++i)
        Put(file, hash_at + 20 + word + 4 * (i - 1), (0x1000 + 2 * i) | (i + 1 == count ? 1 : 0), 4);
    } else {
      Put(file, hash_at, 1, 4);
      Put(file, hash_at + 4, count, 4);
      Put(file, hash_at + 8, 0, 4);
      for (std::uint64_t i = 0; i < count; ++i) Put(file, hash_at + 12 + 4 * i, 0, 4);
    }
    const std::uint64_t dyn = (file.size() + 7) & ~std::uint64_t(7);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    for (std::uint64_t at : needed_at) entries.emplace_back(1, at);  // DT_NEEDED
    if (hash) entries.emplace_back(gnu_hash ? 0x6FFFFEF5 : 4, hash_at);
    entries.emplace_back(5, strtab);           // DT_STRTAB
    entries.emplace_back(10, strings.size());  // DT_STRSZ
    entries.emplace_back(6, symtab);           // DT_SYMTAB
    entries.emplace_back(11, symbol);          // DT_SYMENT
    entries.emplace_back(0, 0);                // DT_NULL
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Put(file, dyn + 2 * word * i, entries[i].first, int(word));
      Put(file, dyn + 2 * word * i + word, entries[i].second, int(word));
    }
    const std::uint64_t dyn_size = 2 * word * entries.size();

    file.replace(0, 4,
                 "\x7F"
                 "ELF");
    file[4] = wide ? 2 : 1;
    file[5] = 1;  // little-endian
    file[6] = 1;
    Put(file, 16, 3, 2);              // a shared object
    Put(file, 18, wide ? 62 : 3, 2);  // x86-64 or i386
    Put(file, 20, 1, 4);
    Put(file, wide ? 32 : 28, phdrs, int(word));
    Put(file, wide ? 40 : 32, 0, int(word));  // no section headers
    Put(file, wide ? 52 : 40, header, 2);
    Put(file, wide ? 54 : 42, program, 2);
    Put(file, wide ? 56 : 44, 2, 2);
    Put(file, wide ? 58 : 46, wide ? 64 : 40, 2);
    Put(file, wide ? 60 : 48, 0, 2);
    // PT_LOAD over the whole file at address 0; PT_DYNAMIC (or a PT_NOTE in
    // its place).
    const auto segment = [&](std::uint64_t at, std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
      Put(file, at, type, 4);
      Put(file, at + (wide ? 8 : 4), offset, int(word));
      Put(file, at + (wide ? 16 : 8), offset, int(word));
      Put(file, at + (wide ? 24 : 12), offset, int(word));
      Put(file, at + (wide ? 32 : 16), size, int(word));
      Put(file, at + (wide ? 40 : 20), size, int(word));
    };
    segment(phdrs, 1, 0, file.size());
    segment(phdrs + program, dynamic ? 2 : 4, dynamic_offset ? dynamic_offset : dyn, dyn_size);
    return file;
  }
};

}  // namespace vexb::test
