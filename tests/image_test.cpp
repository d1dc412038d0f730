// The plug-in file reader of blockhost inspect on files made byte by byte:
// every export name kept (aliases too), tables of any size the file holds
// read and hostile counts refused by the file's own size, the certificate
// table read or refused, and an ELF file without section headers read as its
// loader reads it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "image_builder.h"

namespace vexb::test {
namespace {

using image::Image;

// What a reading should find: the exports (or the start of why they cannot
// be read), and for PE the certificate table.
struct PeCase {
  const char* name;
  PeBuilder file;
  std::vector<std::string> exports;
  std::string exports_error;  // the error starts so; empty: none
  std::optional<std::uint32_t> signature_bytes;
  std::string signature_error;
};

std::vector<std::string> Numbered(const char* prefix, std::uint32_t count) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

TEST(ImageReader, ReadsEveryExportNameAndTheCertificateTable) {
  // A table far beyond any plug-in's, which the file holds whole: names for
  // the first 60,000 entries, and then entries by ordinal only, past the
  // 65,536 that a 16-bit name ordinal reaches.
  constexpr std::uint32_t kNamed = 60000, kEntries = 70000;
  PeBuilder many;
  many.exports.clear();
  std::vector<std::string> many_names = Numbered("f", kNamed);
  for (std::uint32_t i = 0; i < kEntries; ++i) many.exports.push_back({0x1000, {}});
  for (std::uint32_t i = 0; i < kNamed; ++i) many.exports[i].names = {many_names[i]};
  for (std::uint32_t i = kNamed; i < kEntries; ++i) many_names.push_back("#" + std::to_string(i + 1));

  std::vector<PeCase> cases;
  cases.push_back({"one export", PeBuilder{}, {"vexbcppBlockEntryPoint"}, "", std::nullopt, ""});
  {
    // One entry with two names: the second would hide behind the first.
    PeBuilder alias;
    alias.exports = {{0x1000, {"Other", "vexbcppBlockEntryPoint"}}};
    cases.push_back({"alias", alias, {"Other", "vexbcppBlockEntryPoint"}, "", std::nullopt, ""});
  }
  {
    // An entry without a name goes by its ordinal; an unused one not at all.
    PeBuilder ordinals;
    ordinals.ordinal_base = 7;
    ordinals.exports = {{0x1000, {"vexbcppBlockEntryPoint"}}, {0, {}}, {0x1010, {}}};
    cases.push_back({"ordinals", ordinals, {"vexbcppBlockEntryPoint", "#9"}, "", std::nullopt, ""});
  }
  cases.push_back({"a hundred thousand exports", many, many_names, "", std::nullopt, ""});
  {
    // A count the file cannot hold: refused by the file's size, at once.
    PeBuilder huge;
    huge.function_count = 0xFFFFFFFF;
    cases.push_back({"a count beyond the file", huge, {}, "the export address table at 0x", std::nullopt, ""});
  }
  {
    // Names that all point to the same text: more than the file holds.
    PeBuilder repeated;
    repeated.exports = {{0x1000, {std::string(1000, 'n')}}};
    repeated.repeated_names = 20000;
    cases.push_back({"one text named over and over",
                     repeated,
                     {},
                     "the export table takes more bytes than the file",
                     std::nullopt,
                     ""});
  }
  {
    PeBuilder signed_file;
    signed_file.certificate_bytes = 1000;
    cases.push_back({"signed", signed_file, {"vexbcppBlockEntryPoint"}, "", 1000, ""});
  }
  {
    PeBuilder past;
    past.certificate_bytes = 1000;
    past.claimed_certificate_bytes = 5000;
    cases.push_back({"a certificate table past the file's end",
                     past,
                     {"vexbcppBlockEntryPoint"},
                     "",
                     std::nullopt,
                     "the certificate table at 0x"});
  }
  {
    // The table holds an entry that claims more than the table.
    PeBuilder inner;
    inner.certificate_bytes = 1000;
    inner.claimed_certificate_bytes = 500;
    cases.push_back({"a certificate longer than its table",
                     inner,
                     {"vexbcppBlockEntryPoint"},
                     "",
                     std::nullopt,
                     "a certificate at 0x"});
  }

  for (const PeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.file.Build();
    const Image read = image::Read(bytes);
    EXPECT_EQ(read.format, image::Format::kPe32);
    EXPECT_EQ(read.machine_name, "i386");
    if (c.exports_error.empty()) {
      EXPECT_EQ(read.exports_error, "");
      EXPECT_EQ(read.exports, c.exports);
    } else {
      EXPECT_EQ(read.exports_error.rfind(c.exports_error, 0), 0u) << read.exports_error;
    }
    if (!c.signature_error.empty()) {
      EXPECT_EQ(read.signature_error.rfind(c.signature_error, 0), 0u) << read.signature_error;
    } else {
      EXPECT_EQ(read.signature_error, "");
      ASSERT_EQ(read.signature.has_value(), c.signature_bytes.has_value());
      if (read.signature) {
        EXPECT_EQ(read.signature->offset + read.signature->bytes, bytes.size());
        EXPECT_EQ(read.signature->bytes, *c.signature_bytes);
        ASSERT_EQ(read.signature->certificates.size(), 1u);
        EXPECT_EQ(read.signature->certificates[0].revision, 0x0200);
        EXPECT_EQ(read.signature->certificates[0].type, 2);
      }
    }
  }
}

// Every cut of a signed DLL is read or refused, never read past its end; the
// certificate table, at the end, is the first part to go.
TEST(ImageReader, ACutSignedFileLosesItsCertificateTableFirst) {
  PeBuilder signed_file;
  signed_file.certificate_bytes = 256;
  const std::string bytes = signed_file.Build();
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    try {
      const Image read = image::Read(std::string_view(bytes).substr(0, length));
      if (length >= bytes.size() - 256) {
        EXPECT_EQ(read.exports_error, "");
        EXPECT_FALSE(read.signature_error.empty());
      }
    } catch (const image::ReadError&) {
      EXPECT_LT(length, 0x200u);  // only the headers' loss stops the whole
    }
  }
}

struct ElfCase {
  const char* name;
  ElfBuilder file;
  std::vector<std::string> exports;
  std::vector<std::string> needed;
  std::string error;  // both tables' error starts so; empty: none
};

TEST(ImageReader, ReadsAnElfFileWithoutSectionHeadersAsItsLoaderDoes) {
  std::vector<ElfCase> cases;
  for (bool wide : {true, false}) {
    ElfBuilder file;
    file.wide = wide;
    cases.push_back(
        {wide ? "64-bit, DT_HASH" : "32-bit, DT_HASH", file, {"vexbcppBlockEntryPoint"}, {"libc.so.6"}, ""});
    file.gnu_hash = true;
    file.symbols = {{"malloc", false}, {"vexbcppBlockEntryPoint", true}, {"vexbcppOther", true}};
    cases.push_back({wide ? "64-bit, DT_GNU_HASH" : "32-bit, DT_GNU_HASH",
                     file,
                     {"vexbcppBlockEntryPoint", "vexbcppOther"},
                     {"libc.so.6"},
                     ""});
  }
  {
    ElfBuilder none;
    none.dynamic = false;
    cases.push_back({"no dynamic segment", none, {}, {}, ""});
  }
  {
    ElfBuilder unhashed;
    unhashed.hash = false;
    unhashed.needed = {};
    ElfCase c{"no hash table", unhashed, {}, {}, ""};
    cases.push_back(c);
  }
  {
    ElfBuilder cut;
    cut.dynamic_offset = 1 << 20;
    cases.push_back({"a dynamic segment past the file", cut, {}, {}, "the dynamic section at 0x100000 needs"});
  }

  for (const ElfCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Image read = image::Read(c.file.Build());
    EXPECT_EQ(read.format, c.file.wide ? image::Format::kElf64 : image::Format::kElf32);
    EXPECT_EQ(read.machine_name, c.file.wide ? "x86-64" : "i386");
    EXPECT_EQ(read.elf_type, 3);
    EXPECT_FALSE(read.elf_section_headers);
    EXPECT_FALSE(read.description.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(read.exports_error.rfind(c.error, 0), 0u) << read.exports_error;
      EXPECT_EQ(read.needed_error.rfind(c.error, 0), 0u) << read.needed_error;
      continue;
    }
    if (!c.file.hash && !c.file.symbols.empty()) {
      // Symbols whose count nothing gives are not guessed at.
      EXPECT_EQ(read.exports_error.rfind("the dynamic segment gives no hash table", 0), 0u) << read.exports_error;
    } else {
      EXPECT_EQ(read.exports_error, "");
      EXPECT_EQ(read.exports, c.exports);
    }
    EXPECT_EQ(read.needed_error, "");
    EXPECT_EQ(read.needed, c.needed);
  }
}

// Bytes that are no image are refused as a whole, saying what they are.
TEST(ImageReader, RefusesWhatIsNoImage) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"", "an empty file, neither a PE nor an ELF image"},
      {"not a DLL\n", "neither a PE nor an ELF image: it starts with 6E 6F 74 20"},
      {std::string("\x7F"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(57, '\0'),
       "the ELF file has neither section headers nor program headers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      image::Read(c.bytes);
      ADD_FAILURE() << "read";
    } catch (const image::ReadError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace vexb::test
