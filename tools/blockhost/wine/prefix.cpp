#include "wine/prefix.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "core/clock.h"
#include "process/process.h"

namespace vexb::blockhost {
namespace {

namespace fs = std::filesystem;

// The wine prefixes this process made or tried to make, and the lock its
// lanes take to make one: a prefix is made at most once per process, and
// made again at most once.
struct PrefixesMade {
  SpinLock lock;
  std::set<std::string> made;
};
PrefixesMade& Prefixes() {
  static PrefixesMade prefixes;
  return prefixes;
}

// What blockhost writes into a prefix once it has made it: by its time,
// another blockhost sees that the prefix was made again meanwhile.
constexpr const char* kPrefixMark = "blockhost-made";

// Whether the loader's prefix is made: blockhost's own once wine wrote its
// registry or blockhost its mark (wine writes the registry only as its
// server ends, seconds after wineboot); a WINEPREFIX once it holds anything,
// since wine itself or its user may be making it, and blockhost never
// changes a prefix of the user's.
bool PrefixMade(const Loader& loader) {
  std::error_code error;
  const fs::path prefix = loader.prefix;
  if (!loader.own_prefix) return fs::exists(prefix, error) && !fs::is_empty(prefix, error);
  return fs::exists(prefix / "system.reg", error) || fs::exists(prefix / kPrefixMark, error);
}

// Holds a lock on the file `path` while it lives, where the platform has
// one: blockhost processes that make blockhost's own prefix at once (a
// build's checks in parallel, a CI machine's jobs) take turns, and the
// second finds it made.
class PrefixFileLock {
 public:
  explicit PrefixFileLock(const std::string& path) {
#if !defined(_WIN32)
    descriptor_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor_ >= 0)
      while (flock(descriptor_, LOCK_EX) != 0 && errno == EINTR) {
      }
#else
    (void)path;
#endif
  }
  ~PrefixFileLock() {
#if !defined(_WIN32)
    if (descriptor_ >= 0) close(descriptor_);
#endif
  }
  PrefixFileLock(const PrefixFileLock&) = delete;
  PrefixFileLock& operator=(const PrefixFileLock&) = delete;

 private:
  [[maybe_unused]] int descriptor_ = -1;
};

// Makes the loader's prefix, saying on standard error that it takes a
// while; empty, or why it could not be made. The caller holds the locks.
std::string MakePrefix(const Loader& loader, double seconds) {
  Prefixes().made.insert(loader.prefix);
  std::fflush(stdout);
  std::fprintf(stderr, "blockhost: preparing the Windows loader, about a minute the first time (wine prefix %s)\n",
               loader.prefix.c_str());
  std::fflush(stderr);
  std::error_code error;
  fs::create_directories(fs::path(loader.prefix).parent_path(), error);
  std::string why;
  std::unique_ptr<Process> process = Process::Start(loader.prepare, loader.environment, why);
  if (process == nullptr) return "the wine prefix " + loader.prefix + " could not be made: " + why;
  // What wine says while it makes the prefix is its own, not a plug-in's.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(static_cast<long long>(seconds));
  std::string line;
  Process::Read read;
  while ((read = process->ReadLine(line, deadline)) == Process::Read::kLine) {
  }
  if (read == Process::Read::kTimeout) process->Kill();
  int status = -1;
  const std::string ending = process->HowItEnded(status);
  process->TakeOutput();
  if (status != 0)
    return "the wine prefix " + loader.prefix + " could not be made: " + loader.prepare.front() + " wineboot --init " +
           (read == Process::Read::kTimeout ? "did not finish" : ending);
  // The server that made the prefix ends before any worker starts, so that
  // the workers' sandbox starts one of its own (sandbox/).
  ProgramOptions options;
  options.environment = loader.environment;
  options.time_limit = std::chrono::seconds(static_cast<long long>(seconds));
  RunProgram({(fs::path(loader.prepare.front()).parent_path() / "wineserver").string(), "-w"}, options);
  if (loader.own_prefix)
    std::ofstream(fs::path(loader.prefix) / kPrefixMark)
        << "A wine prefix of blockhost's own, for its workers; blockhost makes it again where none starts in it.\n";
  return "";
}

}  // namespace

std::string PrepareLoader(const Loader& loader, double seconds) {
  if (loader.prepare.empty()) return "";
  PrefixesMade& prefixes = Prefixes();
  SpinLock::Hold hold(prefixes.lock);
  if (prefixes.made.count(loader.prefix) > 0 || PrefixMade(loader)) return "";
  if (!loader.own_prefix) return MakePrefix(loader, seconds);
  std::error_code error;
  fs::create_directories(fs::path(loader.prefix).parent_path(), error);
  const PrefixFileLock file(loader.prefix + ".lock");
  // Another blockhost may have made it while this one waited.
  if (PrefixMade(loader)) return "";
  return MakePrefix(loader, seconds);
}

bool MakePrefixAgain(const Loader& loader, const std::string& why, fs::file_time_type failed_at, double seconds,
                     std::string& error) {
  PrefixesMade& prefixes = Prefixes();
  SpinLock::Hold hold(prefixes.lock);
  if (!loader.own_prefix || loader.prepare.empty() || prefixes.made.count(loader.prefix) > 0) return false;
  const PrefixFileLock file(loader.prefix + ".lock");
  std::error_code failed;
  const fs::file_time_type marked = fs::last_write_time(fs::path(loader.prefix) / kPrefixMark, failed);
  if (!failed && marked >= failed_at) {
    prefixes.made.insert(loader.prefix);
    return true;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "blockhost: the wine prefix %s, which blockhost made, %s: making it again\n",
               loader.prefix.c_str(), why.c_str());
  std::fflush(stderr);
  const std::string aside = loader.prefix + ".old";
  fs::remove_all(aside, failed);
  fs::rename(loader.prefix, aside, failed);
  if (failed) {
    error = "the wine prefix " + loader.prefix + " could not be moved aside to be made again: " + failed.message();
    prefixes.made.insert(loader.prefix);
    return false;
  }
  error = MakePrefix(loader, seconds);
  fs::remove_all(aside, failed);
  return error.empty();
}

}  // namespace vexb::blockhost
