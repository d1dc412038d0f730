#include "worker/loader.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "core/file_bytes.h"
#include "core/platform.h"
#include "core/text.h"
#include "image/facts.h"
#include "image/image.h"
#include "process/process.h"
#include "report/report.h"
#include "wine/prefix.h"
#include "worker/supervisor.h"

namespace vexb::blockhost {
namespace {

namespace fs = std::filesystem;

// The file as an image, read as inspect reads it: only a regular file of a
// bounded size, so that a FIFO or a device never blocks; none where it is
// no image or cannot be read.
std::optional<image::Image> ReadImage(const std::string& path) {
  std::string bytes;
  if (ReadBytes(path, bytes)) return std::nullopt;
  try {
    return image::Read(bytes);
  } catch (const image::ReadError&) {
    return std::nullopt;
  }
}

// The platform whose blockhost loads the image, as the SDK names it; empty
// for a machine that no blockhost is built for.
std::string PlatformOf(const image::Image& image) {
  const bool pe = image.format == image::Format::kPe32 || image.format == image::Format::kPe32Plus;
  const bool wide = image.format == image::Format::kPe32Plus || image.format == image::Format::kElf64;
  if (image.machine_name != (wide ? "x86-64" : "i386")) return "";
  return std::string(pe ? "windows-" : "linux-") + (wide ? "64" : "32");
}

bool IsPe(const image::Image& image) {
  return image.format == image::Format::kPe32 || image.format == image::Format::kPe32Plus;
}

// Whether the image is of the type a plug-in is: a DLL, a shared object.
bool IsLibrary(const image::Image& image) {
  return IsPe(image) ? (image.characteristics & 0x2000u) != 0 : image.elf_type == 3;
}

// "an i386 PE32 DLL (32-bit Windows)", "an x86-64 ELF64 shared object (64-bit
// Linux)", "an i386 PE32 executable, not a DLL".
std::string DescribeKind(const image::Image& image) {
  const bool pe = IsPe(image);
  std::string kind = image.machine_name + " " + image::FormatName(image.format) + " ";
  if (IsLibrary(image)) {
    kind += pe ? "DLL" : "shared object";
  } else if (pe) {
    kind += "executable, not a DLL";
  } else {
    kind += std::string(image.elf_type == 2   ? "executable"
                        : image.elf_type == 1 ? "relocatable object"
                                              : "file of ELF type " + std::to_string(image.elf_type)) +
            ", not a shared object";
  }
  kind = (std::string("aeiouxAEIOU").find(kind[0]) != std::string::npos ? "an " : "a ") + kind;
  const std::string platform = PlatformOf(image);
  if (!platform.empty() && IsLibrary(image))
    kind += std::string(" (") + (platform.back() == '2' ? "32" : "64") + "-bit " +
            (platform[0] == 'w' ? "Windows" : "Linux") + ")";
  return kind;
}

// The fact's detail, in inspect's words (image/facts.h).
std::string FactDetail(const Inspection& read, std::string_view name) {
  for (const Fact& fact : Facts())
    if (name == fact.name) return fact.judge(read).detail;
  return "";
}

// Why no loader would make a plug-in of the file `plugin`, read as inspect
// reads it (its kind is in `kind`): not a regular file, no image, not a
// library, a table the loader needs that cannot be read (a file cut short)
// (kNotLoadable), no entry point (kNoEntryPoint). None when its bytes give no
// such reason.
std::optional<Error> Unloadable(const std::string& plugin, const Inspection& read, std::string& kind) {
  const auto refuse = [&](const std::string& why) {
    return Error(kNotLoadable, plugin + ": cannot be loaded: " + why);
  };
  if (read.unread) return refuse(*read.unread);
  if (!read.image) return refuse("not an executable image (" + read.not_image + ")");
  const image::Image& image = *read.image;
  kind = DescribeKind(image);
  if (!IsLibrary(image)) return refuse(kind);
  if (!image.exports_error.empty()) return refuse(kind + ": " + FactDetail(read, "export"));
  if (IsPe(image) && !image.imports_error.empty()) return refuse(kind + ": " + FactDetail(read, "imports"));
  if (!IsPe(image) && !image.needed_error.empty()) return refuse(kind + ": " + FactDetail(read, "needed"));
  constexpr const char* kEntryPoint = "vexbcppBlockEntryPoint";
  if (std::find(image.exports.begin(), image.exports.end(), kEntryPoint) != image.exports.end()) return std::nullopt;
  return Error(kNoEntryPoint,
               plugin + ": " + kind + " that exports no " + kEntryPoint + " (" + FactDetail(read, "export") + ")");
}

#if defined(_WIN32)
constexpr char kPathSeparator = ';';
#else
constexpr char kPathSeparator = ':';
#endif

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool IsProgram(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A program named without a folder, as the shell finds it on PATH.
std::string OnPath(const std::string& program) {
  if (program.find_first_of("/\\") != std::string::npos || IsProgram(program)) return program;
  const char* path = Variable("PATH");
  for (const std::string& folder : Split(path != nullptr ? path : "", kPathSeparator))
    if (!folder.empty() && IsProgram(fs::path(folder) / program)) return (fs::path(folder) / program).string();
  return program;
}

// The platform of a --worker-command: that of its last word that is an
// executable image (the blockhost that the loader or emulator before it
// runs); empty when none is.
std::string CommandPlatform(const std::vector<std::string>& command) {
  for (auto word = command.rbegin(); word != command.rend(); ++word) {
    if (const std::optional<image::Image> image = ReadImage(OnPath(*word))) return PlatformOf(*image);
  }
  return "";
}

// The blockhost of `platform` installed beside this one: in an SDK prefix
// bin/<platform>/, in the Windows zip the folder beside this one's, in the
// Debian package lib/vexblocks/<platform>/ beside bin/. Empty when none is;
// `searched` names the places.
std::string InstalledBlockhost(const std::string& platform, std::string& searched) {
  const fs::path self = ProgramPath();
  if (self.empty()) return "";
  const fs::path folder = self.parent_path();
  const std::string name = platform.rfind("windows", 0) == 0 ? "blockhost.exe" : "blockhost";
  for (const fs::path& candidate : {folder / platform / name, folder / ".." / platform / name,
                                    folder / ".." / "lib" / "vexblocks" / platform / name}) {
    const fs::path normal = candidate.lexically_normal();
    if (IsProgram(normal)) return normal.string();
    searched += (searched.empty() ? "" : ", ") + normal.parent_path().string();
  }
  return "";
}

#if !defined(_WIN32)
#if defined(__x86_64__)
constexpr bool kX64 = true;
#else
constexpr bool kX64 = false;
#endif

// Where wine is looked for: BLOCKHOST_WINE_PATH when set (folders separated
// by colons; empty: nowhere), else PATH and /usr/lib/wine, where Debian's
// wine32 and wine64 packages put their loaders without putting any on PATH.
std::vector<std::string> WineFolders() {
  if (const char* given = std::getenv("BLOCKHOST_WINE_PATH")) return Split(given, kPathSeparator);
  const char* path = Variable("PATH");
  std::vector<std::string> folders = Split(path != nullptr ? path : "", kPathSeparator);
  folders.push_back("/usr/lib/wine");
  return folders;
}

// The first of `names`, in the order given, found in the folders.
std::string FindWine(const std::vector<std::string>& names) {
  const std::vector<std::string> folders = WineFolders();
  for (const std::string& name : names)
    for (const std::string& folder : folders)
      if (!folder.empty() && IsProgram(fs::path(folder) / name)) return (fs::path(folder) / name).string();
  return "";
}

// The command that installs Debian's `packages` (an i386 one after the
// architecture is enabled and the package lists read again), with sudo
// unless this is root already (a container, where sudo is seldom there).
std::string DebianInstall(const std::string& packages) {
  const std::string sudo = geteuid() == 0 ? "" : "sudo ";
  const std::string update = sudo + "apt-get update && ";
  const std::string install = sudo + "apt-get install -y " + packages;
  if (packages.find(":i386") == std::string::npos) return update + install;
  return sudo + "dpkg --add-architecture i386 && " + update + install;
}

// Whether wine's 32-bit half is here: a 32-bit x86 program named wine where
// wine is looked for, or `loader` itself. Debian's wine32 puts it in
// /usr/lib/wine; Debian's /usr/bin/wine is a script that runs wine64 where it
// is missing, which cannot start a 32-bit program and says nothing of it
// with WINEDEBUG=-all.
bool Has32BitWine(const std::string& loader) {
  std::vector<std::string> candidates = {OnPath(loader)};
  for (const std::string& folder : WineFolders())
    if (!folder.empty()) candidates.push_back((fs::path(folder) / "wine").string());
  return std::any_of(candidates.begin(), candidates.end(), [](const std::string& candidate) {
    const std::optional<image::Image> image = ReadImage(candidate);
    return image && image->format == image::Format::kElf32 && image->machine_name == "i386";
  });
}

// A Windows blockhost under wine: the loader that runs programs of its
// width (wine64 for 64-bit ones; the 32-bit loader, `wine`, for 32-bit
// ones), in WINEPREFIX, or else in a prefix of blockhost's own in the user's
// cache folder, so that the user's own wine setup is never touched. Wine
// keeps quiet, starts no debugger for a crashed worker (the crash is the
// worker's to report) and loads neither .NET nor its HTML engine.
Loader UnderWine(const std::string& plugin, const std::string& kind, const std::string& platform,
                 const std::string& blockhost) {
  Loader loader;
  const bool wide = platform == "windows-64";
  const std::string wine =
      FindWine(wide ? std::vector<std::string>{"wine64", "wine"} : std::vector<std::string>{"wine"});
  const std::string wine64 = FindWine({"wine64"});
  if (wine.empty()) {
    loader.refusal = Error(kNoWorker, plugin + " is " + kind + ", and this machine has no " +
                                          (wine64.empty() ? "" : "32-bit ") + "wine to run its worker: install " +
                                          (wide             ? "wine64"
                                           : wine64.empty() ? "wine with its 32-bit half"
                                                            : "wine's 32-bit half, wine32") +
                                          ", or pass --worker-command; on Debian and Ubuntu: " +
                                          DebianInstall(wide             ? "wine64"
                                                        : wine64.empty() ? "wine wine32:i386"
                                                                         : "wine32:i386"));
    return loader;
  }
  loader.command = {wine, blockhost};
  loader.environment = {"WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe,winedbg.exe="};
  // Where the kernel runs 32-bit x86 programs through qemu-user (a 64-bit
  // kernel without 32-bit support), qemu 7 looks for room for each mapping
  // page by page through all 4 GiB that it reserves for the program, and the
  // 32-bit wine loader maps so much that its start takes about a minute. A
  // 32-bit Windows program that is not large-address-aware, as blockhost.exe
  // is not, lives in the lower 2 GiB, and the loader needs only a few MiB
  // more: with 2 GiB and 32 MiB reserved it starts in seconds. wine64 starts
  // 32-bit programs too when it makes a prefix; on an x86-64 machine only
  // 32-bit programs can run through qemu, so there the reservation goes to
  // both loaders, elsewhere to the 32-bit one alone. A machine that runs
  // 32-bit programs itself ignores the variable; the user's own setting is
  // kept.
  if ((!wide || kX64) && Variable("QEMU_RESERVED_VA") == nullptr)
    loader.environment.push_back("QEMU_RESERVED_VA=0x82000000");
  if (const char* prefix = Variable("WINEPREFIX")) {
    loader.prefix = prefix;
  } else {
    const char* cache = Variable("XDG_CACHE_HOME");
    const char* home = Variable("HOME");
    if (cache != nullptr || home != nullptr) {
      loader.own_prefix = true;
      // One prefix for both widths where wine64 makes it; a 32-bit one
      // where there is only the 32-bit loader.
      const fs::path base = cache != nullptr ? fs::path(cache) : fs::path(home) / ".cache";
      loader.prefix = (base / "vexblocks" / (wine64.empty() ? "wine-32" : "wine")).string();
      if (wine64.empty()) loader.environment.push_back("WINEARCH=win32");
    }
  }
  if (!loader.prefix.empty()) {
    loader.environment.push_back("WINEPREFIX=" + loader.prefix);
    loader.prepare = {wine64.empty() ? wine : wine64, "wineboot", "--init"};
  }
  return loader;
}
#endif

}  // namespace

Loader ChooseLoader(const std::string& plugin, const WorkerOptions& options) {
  Loader loader;
  loader.name = options.in_process ? "blockhost --in-process" : "blockhost";
  loader.platform = Platform();
  if (!options.command.empty()) {
    loader.command = options.command;
    loader.name.clear();
    for (const std::string& word : options.command) loader.name += (loader.name.empty() ? "" : " ") + word;
  }
  // A file that is not there: the caller or the worker's load says so.
  std::error_code error;
  if (fs::status(plugin, error).type() == fs::file_type::not_found) return loader;
  const auto refuse = [&](const std::string& why) {
    loader.refusal = Error(kNotLoadable, plugin + ": cannot be loaded: " + why);
    return loader;
  };
  // The file read as inspect reads it, before any worker starts: what it is
  // named in each refusal, and a file that no loader would make a plug-in of
  // refused from its bytes.
  const Inspection read = Inspect(plugin, nullptr, false, std::nullopt);
  std::string kind;
  if ((loader.refusal = Unloadable(plugin, read, kind))) return loader;
  const std::string platform = PlatformOf(*read.image);
  if (platform.empty() && options.command.empty()) return refuse(kind + ", which no blockhost loads");

  if (!options.command.empty()) {
    const std::string workers = CommandPlatform(options.command);
    if (!workers.empty() && !platform.empty() && workers != platform)
      return refuse(kind + ", which the workers of --worker-command, a " + workers + " blockhost, cannot load");
    loader.platform = workers.empty() ? platform : workers;
    return loader;
  }
  if (platform == Platform()) return loader;
  if (options.in_process)
    return refuse(kind + ", which this " + std::string(Platform()) +
                  " process cannot load: leave out --in-process, or run the check with the " + platform + " blockhost");
#if defined(_WIN32)
  if (platform.rfind("linux", 0) == 0) return refuse(kind + ", which Windows cannot load");
#endif
  std::string searched;
  const std::string blockhost = InstalledBlockhost(platform, searched);
  const bool windows = platform.rfind("windows", 0) == 0;
  if (blockhost.empty()) {
    loader.refusal = Error(kNoWorker, plugin + " is " + kind + ", and no " + platform + " blockhost" +
                                          (windows ? ".exe" : "") + " is installed beside this blockhost (looked in " +
                                          searched + "): install the vexblocks SDK, or pass --worker-command");
    return loader;
  }
#if !defined(_WIN32)
  if (windows) {
    Loader wine = UnderWine(plugin, kind, platform, blockhost);
    if (wine.refusal) return wine;
    loader = std::move(wine);
  } else {
    loader.command = {blockhost};
  }
#else
  loader.command = {blockhost};
#endif
  loader.platform = platform;
  loader.name.clear();
  for (const std::string& word : loader.command) loader.name += (loader.name.empty() ? "" : " ") + word;
  return loader;
}

namespace {

#if !defined(_WIN32)
// The last few lines that the loader printed, as a user reads them: wine's
// own error lines, which WINEDEBUG=-all does not silence.
std::string LoaderWords(const std::string& output) {
  constexpr std::size_t kLines = 3;
  std::vector<std::string> lines;
  for (std::string line : Split(output, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(Printable(line, 200));
  }
  std::string words;
  for (std::size_t k = lines.size() > kLines ? lines.size() - kLines : 0; k < lines.size(); ++k)
    words += (words.empty() ? "" : " | ") + lines[k];
  return words.empty() ? "" : ", printing \"" + words + "\"";
}

// Whether a prefix in which a 32-bit worker does not start lacks its 32-bit
// half: made by wine64 while wine32 was missing, it has a syswow64 folder
// without the 32-bit system DLLs, and wine then says "could not load
// kernel32.dll". Wine does not mend it (wineboot --update neither).
bool Lacks32BitHalf(const std::string& prefix, const std::string& platform) {
  std::error_code error;
  const fs::path wow64 = fs::path(prefix) / "drive_c" / "windows" / "syswow64";
  return platform == "windows-32" && fs::is_directory(wow64, error) && !fs::exists(wow64 / "kernel32.dll", error);
}

#endif

}  // namespace

std::string WhyNoWorker(const Loader& loader, double seconds,
                        const std::function<std::optional<StartFailure>()>& start) {
  const fs::file_time_type began = fs::file_time_type::clock::now();
  std::optional<StartFailure> failed = start();
  if (!failed) return "";
#if defined(_WIN32)
  // No wine here: the worker's own words say it all.
  (void)loader;
  (void)seconds;
  (void)began;
  return failed->detail + (failed->output.empty() ? "" : ", printing \"" + Printable(failed->output, 400) + "\"");
#else
  std::string said = failed->detail + LoaderWords(failed->output);
  // A Windows worker here runs under wine, whether chosen or given by
  // --worker-command.
  if (loader.platform.rfind("windows", 0) != 0 || loader.command.empty()) return said;
  if (loader.platform == "windows-32" && !Has32BitWine(loader.command.front()))
    return "this machine's wine has no 32-bit half (wine32), without which no 32-bit Windows program starts: " + said +
           "; install it, on Debian and Ubuntu: " + DebianInstall("wine32:i386");

  const char* given = Variable("WINEPREFIX");
  const char* home = Variable("HOME");
  const std::string prefix = !loader.prefix.empty() ? loader.prefix
                             : given != nullptr     ? given
                             : home != nullptr      ? (fs::path(home) / ".wine").string()
                                                    : "~/.wine";
  const bool lacks = Lacks32BitHalf(prefix, loader.platform);
  const std::string half =
      lacks ? "has no 32-bit half (drive_c/windows/syswow64 holds no kernel32.dll: it was made while wine had none)"
            : "";
  std::string error;
  if (MakePrefixAgain(loader, (lacks ? half + ", and no worker starts in it: " : "starts no worker: ") + said, began,
                      seconds, error)) {
    failed = start();
    if (!failed) return "";
    said = failed->detail + LoaderWords(failed->output);
  }
  if (!error.empty()) return said + "; " + error;
  // What a user runs to see all that wine says.
  std::string run = "WINEPREFIX=" + Quote(prefix);
  for (const std::string& word : loader.command) run += " " + Quote(word);
  run += " --worker < /dev/null";
  if (loader.own_prefix)
    return said + ", in a wine prefix that blockhost has just made (" + prefix +
           "): wine itself cannot run the worker here; to see all that wine says, run: " + run;
  // A prefix of the user's: said what is wrong with it, never changed.
  const std::string which = prefix + (given != nullptr ? " (WINEPREFIX)" : " (wine's own: no WINEPREFIX is set)");
  const std::vector<std::string> make =
      !loader.prepare.empty() ? loader.prepare : std::vector<std::string>{loader.command.front(), "wineboot", "--init"};
  std::string mend = "blockhost never changes a prefix of yours: make it again (mv " + Quote(prefix) + " " +
                     Quote(prefix + ".old") + " && WINEPREFIX=" + Quote(prefix);
  for (const std::string& word : make) mend += " " + Quote(word);
  mend += ")";
  if (!loader.prepare.empty()) mend += ", or unset WINEPREFIX for a prefix of blockhost's own";
  if (lacks) return "no worker starts in the wine prefix " + which + ", which " + half + ": " + said + "; " + mend;
  return said + ", in the wine prefix " + which + "; where the prefix is at fault, " + mend +
         "; to see all that wine says, run: " + run;
#endif
}

}  // namespace vexb::blockhost
