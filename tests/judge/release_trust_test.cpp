// The release's trust, judged on a release made with throwaway keys by
// tests/release_trust.cmake, which names its folder in RELEASE_TRUST_WORK:
//   keys/        ca.pem, other_ca.pem (a CA that signed nothing here),
//                allowed_signers (the Ed25519 key's public half)
//   unsigned/    the DLLs as built
//   signed/      the same signed, signed_again/ signed a second time
//   dist/        the zip of the signed DLLs, an SBOM per artifact, the
//                provenance, SHA256SUMS and the signatures
//   unpacked/    each archive of dist/ unpacked into a folder of its name
// and BLOCKHOST (the build machine's), MANIFEST (deliverables.tsv) and EPOCH.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

const fs::path kWork = Env("RELEASE_TRUST_WORK");

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

struct Result {
  int status;
  std::string out;
};

// Runs a command line through the shell, its output (standard output and
// error) into a file of the work folder; a status of -1: it did not exit of
// its own.
Result Shell(const std::string& command) {
  const fs::path out = kWork / "judge.out";
  const int status = std::system((command + " >'" + out.string() + "' 2>&1").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out)};
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A file's digest by coreutils' own tool: "sha1" or "sha256".
std::string Digest(const char* algorithm, const fs::path& path) {
  const Result result = Shell(std::string(algorithm) + "sum " + Quoted(path));
  EXPECT_EQ(result.status, 0) << result.out;
  return result.out.substr(0, result.out.find(' '));
}

std::vector<fs::path> Files(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == extension) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> Dlls() { return Files(kWork / "unsigned", ".dll"); }

TEST(ReleaseTrust, SignedDllsVerifyAgainstTheirCaAndNothingElse) {
  ASSERT_FALSE(Dlls().empty());
  for (const fs::path& built : Dlls()) {
    const fs::path dll = kWork / "signed" / built.filename();
    SCOPED_TRACE(dll.string());
    // One byte of the code changed after signing: the digest no longer
    // matches the signature.
    std::string bytes = ReadFile(dll);
    const fs::path changed = kWork / ("changed_" + built.filename().string());
    bytes[0x400] = char(bytes[0x400] ^ 0x01);
    WriteFile(changed, bytes);
    struct Case {
      const char* what;
      fs::path file;
      const char* ca;
      bool verifies;
    };
    const Case cases[] = {
        {"signed, its CA", dll, "ca.pem", true},
        {"signed, another CA", dll, "other_ca.pem", false},
        {"one byte changed", changed, "ca.pem", false},
        {"unsigned", built, "ca.pem", false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Result result =
          Shell("osslsigncode verify -CAfile " + Quoted(kWork / "keys" / c.ca) + " -in " + Quoted(c.file));
      EXPECT_EQ(result.status == 0, c.verifies) << result.out;
    }
  }
}

// Signing is deterministic with one tool and one key, and the signature is
// all it adds: removed, it leaves the DLL as built, byte for byte.
TEST(ReleaseTrust, SigningTwiceGivesTheSameBytesAndRemovingItGivesTheBuild) {
  for (const fs::path& built : Dlls()) {
    SCOPED_TRACE(built.string());
    const std::string signed_bytes = ReadFile(kWork / "signed" / built.filename());
    EXPECT_NE(signed_bytes, ReadFile(built));
    EXPECT_EQ(signed_bytes, ReadFile(kWork / "signed_again" / built.filename()));
    const fs::path removed = kWork / ("removed_" + built.filename().string());
    fs::remove(removed);
    const Result result = Shell("osslsigncode remove-signature -in " + Quoted(kWork / "signed" / built.filename()) +
                                " -out " + Quoted(removed));
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(ReadFile(removed) == ReadFile(built)) << "the signature removed does not give the DLL as built";
  }
}

// inspect passes the signed DLLs as it passes the built ones, and reports
// each one's certificate table.
TEST(ReleaseTrust, InspectPassesTheSignedDllsAndReportsTheirSignature) {
  std::string files;
  for (const fs::path& built : Dlls()) files += " " + Quoted(kWork / "signed" / built.filename());
  const Result result = Shell(Quoted(Env("BLOCKHOST")) + " inspect --manifest " + Quoted(Env("MANIFEST")) +
                              " --machine i386" + files + " --format json");
  ASSERT_EQ(result.status, 0) << result.out;
  const json report = json::parse(result.out);
  ASSERT_EQ(report["plugins"].size(), Dlls().size());
  for (const json& plugin : report["plugins"]) {
    SCOPED_TRACE(plugin["plugin"].get<std::string>());
    EXPECT_EQ(plugin["result"], "pass");
    const json& signature = plugin["image"]["signature"];
    ASSERT_TRUE(signature.is_object()) << signature;
    EXPECT_EQ(signature["offset"].get<std::uint64_t>() + signature["bytes"].get<std::uint64_t>(),
              plugin["image"]["bytes"].get<std::uint64_t>());
    ASSERT_EQ(signature["certificates"].size(), 1u);
    EXPECT_EQ(signature["certificates"][0]["type"], "PKCS#7 signed data");
    for (const json& fact : plugin["checks"]) {
      if (fact["name"] == "signature") {
        EXPECT_EQ(fact["result"], "pass") << fact;
      }
    }
  }
}

// SHA256SUMS and the provenance verify with the published key's public half,
// as docs/integrating.md has an integrator verify them; a changed SHA256SUMS
// does not; every file of dist/ has its checksum listed.
TEST(ReleaseTrust, TheChecksumsAndTheProvenanceAreSigned) {
  const fs::path dist = kWork / "dist";
  std::string tampered = ReadFile(dist / "SHA256SUMS");
  tampered[0] = tampered[0] == '0' ? '1' : '0';
  WriteFile(kWork / "SHA256SUMS.tampered", tampered);
  struct Case {
    fs::path file;
    fs::path signature;
    bool verifies;
  };
  const Case cases[] = {
      {dist / "SHA256SUMS", dist / "SHA256SUMS.sig", true},
      {dist / "provenance.intoto.json", dist / "provenance.intoto.json.sig", true},
      {kWork / "SHA256SUMS.tampered", dist / "SHA256SUMS.sig", false},
      {dist / "provenance.intoto.json", dist / "SHA256SUMS.sig", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const Result result = Shell("ssh-keygen -Y verify -f " + Quoted(kWork / "keys" / "allowed_signers") +
                                " -I release@vexblocks -n file -s " + Quoted(c.signature) + " < " + Quoted(c.file));
    EXPECT_EQ(result.status == 0, c.verifies) << result.out;
  }
  const Result sums = Shell("cd " + Quoted(dist) + " && sha256sum --check --strict SHA256SUMS");
  EXPECT_EQ(sums.status, 0) << sums.out;
  std::set<std::string> listed, present;
  std::istringstream lines(ReadFile(dist / "SHA256SUMS"));
  for (std::string line; std::getline(lines, line);) listed.insert(line.substr(66));
  for (const fs::directory_entry& entry : fs::directory_iterator(dist)) {
    const std::string name = entry.path().filename().string();
    if (name != "SHA256SUMS" && entry.path().extension() != ".sig") present.insert(name);
  }
  EXPECT_EQ(listed, present);
}

// An SPDX identifier: SPDXRef- and letters, digits, dots and hyphens.
bool SpdxId(const json& id) {
  return id.is_string() && std::regex_match(id.get<std::string>(), std::regex("SPDXRef-[A-Za-z0-9.-]+"));
}

std::string Time(long long epoch) {
  const std::time_t seconds = std::time_t(epoch);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&seconds));
  return text;
}

// Every artifact has an SPDX 2.3 document holding what SPDX requires of a
// document, a package and a file, whose identifiers are unique and whose
// relationships name them; its checksums are those of the artifact and of
// each file it holds; its namespace is unique to the artifact's digest and
// its time is SOURCE_DATE_EPOCH.
TEST(ReleaseTrust, EveryArtifactHasAnSbomWhoseChecksumsAreTheFiles) {
  const fs::path dist = kWork / "dist";
  std::vector<fs::path> artifacts;
  for (const fs::directory_entry& entry : fs::directory_iterator(dist)) {
    const std::string name = entry.path().filename().string();
    if (name.find("SHA256SUMS") == 0 || name.find(".spdx.json") != std::string::npos ||
        name.find(".intoto.json") != std::string::npos)
      continue;
    artifacts.push_back(entry.path());
  }
  ASSERT_FALSE(artifacts.empty());
  std::set<std::string> namespaces;
  for (const fs::path& artifact : artifacts) {
    SCOPED_TRACE(artifact.string());
    const fs::path sbom_file = artifact.string() + ".spdx.json";
    ASSERT_TRUE(fs::exists(sbom_file));
    const json sbom = json::parse(ReadFile(sbom_file));
    EXPECT_EQ(sbom["spdxVersion"], "SPDX-2.3");
    EXPECT_EQ(sbom["dataLicense"], "CC0-1.0");
    EXPECT_EQ(sbom["SPDXID"], "SPDXRef-DOCUMENT");
    EXPECT_EQ(sbom["name"], artifact.filename().string());
    const std::string sha256 = Digest("sha256", artifact), sha1 = Digest("sha1", artifact);
    const std::string space = sbom["documentNamespace"];
    EXPECT_TRUE(std::regex_match(space, std::regex("https://[^ #]+"))) << space;
    EXPECT_NE(space.find(sha256), std::string::npos) << space;
    EXPECT_TRUE(namespaces.insert(space).second) << space;
    EXPECT_EQ(sbom["creationInfo"]["created"], Time(std::stoll(Env("EPOCH"))));
    ASSERT_FALSE(sbom["creationInfo"]["creators"].empty());
    for (const json& creator : sbom["creationInfo"]["creators"])
      EXPECT_TRUE(std::regex_match(creator.get<std::string>(), std::regex("(Tool|Organization|Person): .+")));

    std::set<std::string> ids = {"SPDXRef-DOCUMENT"};
    std::map<std::string, json> packages;
    for (const json& package : sbom["packages"]) {
      EXPECT_TRUE(SpdxId(package["SPDXID"])) << package;
      EXPECT_TRUE(ids.insert(package["SPDXID"]).second) << package;
      for (const char* member : {"name", "downloadLocation"}) EXPECT_TRUE(package[member].is_string()) << package;
      packages[package["SPDXID"]] = package;
    }
    ASSERT_EQ(packages.count("SPDXRef-Artifact"), 1u);
    std::map<std::string, std::string> checksums;
    for (const json& checksum : packages["SPDXRef-Artifact"]["checksums"])
      checksums[checksum["algorithm"]] = checksum["checksumValue"];
    EXPECT_EQ(checksums, (std::map<std::string, std::string>{{"SHA1", sha1}, {"SHA256", sha256}}));

    // Each file it holds, by its path in the artifact, with the digests of
    // the file unpacked.
    const fs::path unpacked = kWork / "unpacked" / artifact.filename();
    std::set<std::string> dlls, named;
    for (const json& file : sbom["files"]) {
      EXPECT_TRUE(SpdxId(file["SPDXID"])) << file;
      EXPECT_TRUE(ids.insert(file["SPDXID"]).second) << file;
      const std::string name = file["fileName"];
      ASSERT_EQ(name.rfind("./", 0), 0u) << name;
      named.insert(name.substr(2));
      const fs::path path = unpacked / name.substr(2);
      std::map<std::string, std::string> file_checksums;
      for (const json& checksum : file["checksums"]) file_checksums[checksum["algorithm"]] = checksum["checksumValue"];
      EXPECT_EQ(file_checksums, (std::map<std::string, std::string>{{"SHA1", Digest("sha1", path)},
                                                                    {"SHA256", Digest("sha256", path)}}))
          << name;
      if (path.extension() == ".dll") dlls.insert(path.filename().string());
    }
    std::set<std::string> present;
    if (fs::is_directory(unpacked))
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(unpacked))
        if (entry.is_regular_file()) present.insert(fs::relative(entry.path(), unpacked).string());
    EXPECT_EQ(named, present);
    for (const json& relationship : sbom["relationships"]) {
      EXPECT_EQ(ids.count(relationship["spdxElementId"]), 1u) << relationship;
      EXPECT_EQ(ids.count(relationship["relatedSpdxElement"]), 1u) << relationship;
    }
    // A zip of DLLs names what they link in and the system DLLs they import.
    if (!dlls.empty()) {
      for (const char* id :
           {"SPDXRef-mingw-w64-runtime", "SPDXRef-libgcc", "SPDXRef-KERNEL32-dll", "SPDXRef-msvcrt-dll"})
        EXPECT_EQ(packages.count(id), 1u) << id;
      EXPECT_EQ(packages["SPDXRef-libgcc"]["licenseDeclared"], "GPL-3.0-or-later WITH GCC-exception-3.1");
    }
  }
}

// The provenance: an in-toto statement whose subjects are every artifact
// with its digest, its predicate the SLSA provenance of this build.
TEST(ReleaseTrust, TheProvenanceNamesEveryArtifactByItsDigest) {
  const fs::path dist = kWork / "dist";
  const json statement = json::parse(ReadFile(dist / "provenance.intoto.json"));
  EXPECT_EQ(statement["_type"], "https://in-toto.io/Statement/v1");
  EXPECT_EQ(statement["predicateType"], "https://slsa.dev/provenance/v1");
  std::map<std::string, std::string> subjects, artifacts;
  for (const json& subject : statement["subject"]) subjects[subject["name"]] = subject["digest"]["sha256"];
  for (const fs::directory_entry& entry : fs::directory_iterator(dist)) {
    const std::string name = entry.path().filename().string();
    if (name.find("SHA256SUMS") == 0 || name.find(".spdx.json") != std::string::npos ||
        name.find(".intoto.json") != std::string::npos)
      continue;
    artifacts[name] = Digest("sha256", entry.path());
  }
  EXPECT_EQ(subjects, artifacts);
  const json& build = statement["predicate"]["buildDefinition"];
  EXPECT_EQ(build["externalParameters"]["command"], "scripts/build");
  EXPECT_EQ(build["externalParameters"]["SOURCE_DATE_EPOCH"], Env("EPOCH"));
  EXPECT_TRUE(build["buildType"].is_string());
  EXPECT_FALSE(build["resolvedDependencies"].empty());
  for (const json& dependency : build["resolvedDependencies"]) EXPECT_TRUE(dependency["uri"].is_string());
  EXPECT_TRUE(statement["predicate"]["runDetails"]["builder"]["id"].is_string());
}

}  // namespace
