// The sandbox on Linux. A worker is confined in the child process between
// fork and exec, so that the worker's program, or wine and every process
// wine starts, runs confined from its first instruction:
//   - Landlock: the files it may read (the system's programs and libraries,
//     its own program, the plug-in's folder, the reference runs), write (a
//     scratch folder of its own) and execute; no TCP bind or connect (ABI 4);
//     no signal to, and no abstract socket of, a process outside it (ABI 6);
//   - seccomp, through libseccomp, with a user-notification filter: every
//     program started, process forked, signal sent outside, process traced,
//     socket other than a local one, connection, and allocation larger than
//     the memory limit is put to the supervisor, which lets it through until
//     the worker is ready and refuses and records it from then on;
//   - no new privileges, no capabilities (for root), a process group of its
//     own, killed with its supervisor's thread;
//   - rlimits: its data (private writable memory), the size of a file it
//     writes, no core file;
//   - an environment of named variables only.
// Under wine, wine's own server and service processes belong to a session
// that blockhost starts first, confined the same way but for the plug-in's
// folders and the notifications: the server makes a plug-in's sockets, so
// that it is kept from the network too.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "core/loader.h"
#include "sandbox/sandbox.h"
#include "wine/prefix.h"

namespace vexb::blockhost {
namespace {

namespace fs = std::filesystem;

// Landlock's interface, as the kernel defines it (the C library's headers
// may be older than the kernel).
constexpr unsigned kLandlockVersion = 1u << 0;  // LANDLOCK_CREATE_RULESET_VERSION
constexpr int kRulePathBeneath = 1;             // LANDLOCK_RULE_PATH_BENEATH
enum : std::uint64_t {
  kExecute = 1u << 0,
  kWriteFile = 1u << 1,
  kReadFile = 1u << 2,
  kReadDir = 1u << 3,
  kRemoveDir = 1u << 4,
  kRemoveFile = 1u << 5,
  kMakeChar = 1u << 6,
  kMakeDir = 1u << 7,
  kMakeReg = 1u << 8,
  kMakeSock = 1u << 9,
  kMakeFifo = 1u << 10,
  kMakeBlock = 1u << 11,
  kMakeSym = 1u << 12,
  kRefer = 1u << 13,     // ABI 2
  kTruncate = 1u << 14,  // ABI 3
  kIoctlDev = 1u << 15,  // ABI 5
  kBindTcp = 1u << 0,    // ABI 4, network
  kConnectTcp = 1u << 1,
  kScopeAbstractUnix = 1u << 0,  // ABI 6, scopes
  kScopeSignal = 1u << 1,
};
constexpr std::uint64_t kRead = kReadFile | kReadDir;
constexpr std::uint64_t kReadExecute = kRead | kExecute;
constexpr std::uint64_t kDevice = kReadFile | kWriteFile | kIoctlDev;
constexpr std::uint64_t kAll = (kIoctlDev << 1) - 1;
// What a rule on a file (not a folder) may allow.
constexpr std::uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;
struct LandlockRuleset {
  std::uint64_t fs, net, scoped;
};
struct __attribute__((packed)) LandlockPathBeneath {
  std::uint64_t allowed;
  std::int32_t parent_fd;
};

// A pid no process has (pid_max is at most 2^22): the filter's place for
// the worker's own, written in by the child.
constexpr std::uint32_t kSelf = 0x7A5E1F00u;
// The largest file a worker may write.
constexpr std::uint64_t kFileLimit = std::uint64_t{64} << 20;

int LandlockAbi() {
  static const int abi = [] {
    const long version = syscall(SYS_landlock_create_ruleset, nullptr, 0, kLandlockVersion);
    return version > 0 ? int(version) : 0;
  }();
  return abi;
}

bool NotifyAvailable() {
  static const bool available = [] {
    std::uint32_t action = SECCOMP_RET_USER_NOTIF;
    return syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0 && seccomp_api_get() >= 5;
  }();
  return available;
}

#if defined(VEXB_SANITIZED)
// A sanitizer reserves terabytes for its shadow memory: no data limit holds.
constexpr bool kMemoryLimit = false;
#else
constexpr bool kMemoryLimit = true;
#endif

// What this kernel cannot confine, each a rule and the feature it needs;
// empty when every rule applies.
std::vector<std::string> Missing() {
  std::vector<std::string> missing;
  const int abi = LandlockAbi();
  if (abi == 0) {
    missing.push_back("files (Landlock, Linux 5.13, enabled in the kernel's LSM list)");
  } else {
    if (abi < 4) missing.push_back("TCP bind and connect (Landlock ABI 4, Linux 6.7)");
    if (abi < 6) missing.push_back("signal and abstract-socket scoping (Landlock ABI 6, Linux 6.12)");
  }
  if (!NotifyAvailable())
    missing.push_back(
        "programs, processes, signals, sockets and large allocations (seccomp user notification, Linux 5.5)");
  return missing;
}

// Says once on standard error what cannot be confined here.
void SayMissingOnce(const std::vector<std::string>& missing) {
  static std::once_flag said;
  std::call_once(said, [&missing] {
    std::string text;
    for (const std::string& rule : missing) text += (text.empty() ? "" : "; ") + rule;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "blockhost: the sandbox cannot confine here: %s; it goes on without (--sandbox=strict refuses)\n",
                 text.c_str());
    std::fflush(stderr);
  });
}

// The filter of a worker (notify) or of a wine session (not: refusals
// only), as BPF: libseccomp builds it before fork, the child loads it.
std::vector<sock_filter> BuildFilter(bool notify, std::uint64_t memory_limit, std::string& error) {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (ctx == nullptr) {
    error = "seccomp_init failed";
    return {};
  }
  int failed = 0;
  const auto add = [&](std::uint32_t action, const char* call, std::vector<scmp_arg_cmp> args = {}) {
    const int nr = seccomp_syscall_resolve_name(call);
    if (nr == __NR_SCMP_ERROR) return;
    if (seccomp_rule_add_array(ctx, action, nr, unsigned(args.size()), args.data()) != 0) ++failed;
  };
  // Sockets: local ones only (a worker's connection to wine's server, the
  // server's own). For the session, on this machine's own architecture
  // alone (rules added before the others are): 32-bit x86 passes a socket's
  // family in memory, out of a filter's reach, and wine's 32-bit clients
  // need local sockets; its server, which makes a plug-in's sockets, is a
  // program of this machine's own kind. A worker's filter puts them to the
  // supervisor, which reads the family where it lies.
  if (!notify) add(SCMP_ACT_ERRNO(EACCES), "socket", {SCMP_A0(SCMP_CMP_NE, AF_UNIX)});
#if defined(__x86_64__) || defined(__i386__)
  // Wine's 32-bit programs, and 64-bit ones from a 32-bit blockhost.
  for (const std::uint32_t arch :
       {std::uint32_t(SCMP_ARCH_X86_64), std::uint32_t(SCMP_ARCH_X86), std::uint32_t(SCMP_ARCH_X32)})
    if (arch != seccomp_arch_native()) seccomp_arch_add(ctx, arch);
#endif
  const std::uint32_t tell = notify ? SCMP_ACT_NOTIFY : SCMP_ACT_ERRNO(EPERM);
  add(SCMP_ACT_ERRNO(ENOSYS), "clone3");  // its flags are out of a filter's reach: the C library falls back to clone
  for (const char* call : {"keyctl", "add_key", "request_key"}) add(SCMP_ACT_ERRNO(EPERM), call);
  for (const char* call : {"ptrace", "process_vm_readv", "process_vm_writev", "pidfd_getfd"}) add(tell, call);
  if (notify) add(SCMP_ACT_NOTIFY, "socket", {SCMP_A0(SCMP_CMP_NE, AF_UNIX)});
  if (notify) {
    for (const char* call :
         {"execve", "execveat", "fork", "vfork", "tkill", "pidfd_send_signal", "connect", "bind", "listen"})
      add(SCMP_ACT_NOTIFY, call);
    add(SCMP_ACT_NOTIFY, "clone", {SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)});
    for (const char* call : {"kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo"})
      add(SCMP_ACT_NOTIFY, call, {SCMP_A0(SCMP_CMP_NE, kSelf)});
    if (memory_limit > 0) {
      for (const char* call : {"mmap", "mmap2", "mprotect"})
        add(SCMP_ACT_NOTIFY, call,
            {SCMP_A1(SCMP_CMP_GT, memory_limit), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_WRITE, PROT_WRITE)});
      add(SCMP_ACT_NOTIFY, "mremap", {SCMP_A2(SCMP_CMP_GT, memory_limit)});
    }
  }
  std::vector<sock_filter> program;
  const int fd = memfd_create("blockhost-filter", MFD_CLOEXEC);
  if (failed == 0 && fd >= 0 && seccomp_export_bpf(ctx, fd) == 0) {
    const off_t size = lseek(fd, 0, SEEK_END);
    program.resize(std::size_t(size) / sizeof(sock_filter));
    if (pread(fd, program.data(), program.size() * sizeof(sock_filter), 0) !=
        off_t(program.size() * sizeof(sock_filter)))
      program.clear();
  }
  if (fd >= 0) close(fd);
  seccomp_release(ctx);
  if (program.empty()) error = "the seccomp filter could not be built";
  return program;
}

// The filter of that kind, built once.
const std::vector<sock_filter>& Filter(bool notify, std::uint64_t memory_limit, std::string& error) {
  static std::mutex lock;
  static std::map<std::pair<bool, std::uint64_t>, std::vector<sock_filter>> built;
  const std::lock_guard<std::mutex> hold(lock);
  std::vector<sock_filter>& filter = built[{notify, memory_limit}];
  if (filter.empty()) filter = BuildFilter(notify, memory_limit, error);
  return filter;
}

std::string Text(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

const char* FamilyName(std::uint64_t family) {
  switch (family) {
    case AF_INET:
      return "AF_INET";
    case AF_INET6:
      return "AF_INET6";
    case AF_NETLINK:
      return "AF_NETLINK";
    case AF_PACKET:
      return "AF_PACKET";
    case AF_UNIX:
      return "AF_UNIX";
    default:
      return "another family";
  }
}

// The word of the worker's command that is wine's loader (its program's
// name begins with "wine"), after any that start it (env, an emulator);
// none where wine does not run the worker.
std::size_t WineWord(const Loader& loader) {
  for (std::size_t w = 0; w < loader.command.size(); ++w)
    if (fs::path(loader.command[w]).filename().string().rfind("wine", 0) == 0) return w;
  return std::string::npos;
}
bool IsWine(const Loader& loader) { return WineWord(loader) != std::string::npos; }
// Wine's own program `name` (wine64, wineserver) beside the loader, else
// `otherwise`.
std::string WineProgram(const Loader& loader, const char* name, const std::string& otherwise) {
  const std::string wine = loader.command[WineWord(loader)];
  std::error_code missing;
  const fs::path beside = fs::path(wine).parent_path() / name;
  return fs::exists(beside, missing) ? beside.string() : otherwise;
}

std::string Variable(const std::vector<std::string>& environment, const std::string& name) {
  for (auto v = environment.rbegin(); v != environment.rend(); ++v)
    if (v->rfind(name + "=", 0) == 0) return v->substr(name.size() + 1);
  const char* own = std::getenv(name.c_str());
  return own != nullptr ? own : "";
}

// Wine's prefix for a loader: the one it chose, else WINEPREFIX, else ~/.wine.
std::string WinePrefix(const Loader& loader) {
  if (!loader.prefix.empty()) return loader.prefix;
  std::string prefix = Variable(loader.environment, "WINEPREFIX");
  if (prefix.empty() && !Variable(loader.environment, "HOME").empty())
    prefix = Variable(loader.environment, "HOME") + "/.wine";
  return prefix;
}

// Where wine's server of `prefix` keeps its socket: Debian's wine in a
// folder of TMPDIR whose name the prefix's file "wineserver" holds, other
// builds in /tmp/.wine-UID; the folder (to be allowed) and the socket.
struct ServerPlace {
  std::string folder, socket;
};
ServerPlace WineServerPlace(const Loader& loader, const std::string& prefix) {
  struct stat info = {};
  if (prefix.empty() || stat(prefix.c_str(), &info) != 0) return {};
  const std::string server = Text("server-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                                  static_cast<unsigned long long>(info.st_ino));
  std::string tmp = Variable(loader.environment, "TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  std::ifstream named(prefix + "/wineserver");
  std::string name;
  if (named && std::getline(named, name) && !name.empty() && name.find('/') == std::string::npos)
    return {tmp + "/" + name, tmp + "/" + name + "/" + server + "/socket"};
  const std::string folder = Text("/tmp/.wine-%u", static_cast<unsigned>(getuid()));
  return {folder, folder + "/" + server + "/socket"};
}

bool ServerRuns(const std::string& socket_path) {
  if (socket_path.empty() || socket_path.size() >= sizeof(sockaddr_un{}.sun_path)) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  const bool runs = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return runs;
}

// The folders a worker reads its plug-in from: the plug-in's own.
std::string FolderOf(const std::string& plugin) {
  std::error_code error;
  return fs::absolute(plugin, error).lexically_normal().parent_path().string();
}

// The folders outside `folder` that the links below it lead to.
std::set<std::string> LinkedFolders(const fs::path& folder) {
  std::set<std::string> folders;
  std::error_code error;
  const std::string own = fs::weakly_canonical(folder, error).string() + "/";
  for (fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && entry != end; entry.increment(error)) {
    std::error_code unknown;
    if (!entry->is_symlink(unknown)) continue;
    const fs::path target = fs::canonical(entry->path(), unknown);
    if (!unknown && target.string().rfind(own, 0) != 0) folders.insert(target.parent_path().string());
  }
  return folders;
}

// A byte and room for one file descriptor: how the child passes its
// filter's listener to its supervisor.
struct ListenerMessage {
  ListenerMessage() {
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = room;
    message.msg_controllen = sizeof room;
  }
  ListenerMessage(const ListenerMessage&) = delete;
  ListenerMessage& operator=(const ListenerMessage&) = delete;
  char byte = 1;
  iovec part = {&byte, 1};
  alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
};

class PosixSandbox final : public Sandbox {
 public:
  enum class Kind { kWorker, kSession };

  PosixSandbox(Kind kind, std::uint64_t memory_limit) : kind_(kind), memory_limit_(memory_limit) {}
  ~PosixSandbox() override {
    for (int fd : {listener_, pair_[0], pair_[1]})
      if (fd >= 0) close(fd);
    if (request_ != nullptr) seccomp_notify_free(request_, response_);
    std::error_code error;
    if (!scratch_.empty()) fs::remove_all(scratch_, error);
  }
  PosixSandbox(const PosixSandbox&) = delete;
  PosixSandbox& operator=(const PosixSandbox&) = delete;

  // Sets up what the child applies; false, with why, when it cannot be.
  bool Prepare(const SandboxOptions& options, const Loader& loader, const std::string& plugin, bool wine,
               std::string& error) {
    wine_ = wine;
    const bool notify = kind_ == Kind::kWorker && NotifyAvailable();
    if (notify || kind_ == Kind::kSession) {
      filter_ = Filter(notify, memory_limit_, error);
      if (filter_.empty()) return false;
    }
    notify_ = notify;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0) {
      error = std::string("no socket pair: ") + std::strerror(errno);
      return false;
    }
    if (notify_ && seccomp_notify_alloc(&request_, &response_) != 0) {
      error = "seccomp_notify_alloc failed";
      return false;
    }
    // The scratch folder, empty, the worker's alone.
    if (kind_ == Kind::kWorker) {
      std::string base = Variable({}, "TMPDIR");
      if (base.empty()) base = "/tmp";
      std::string path = base + "/blockhost-XXXXXX";
      if (mkdtemp(path.data()) == nullptr) {
        error = "no scratch folder in " + base + ": " + std::strerror(errno);
        return false;
      }
      scratch_ = path;
      Allow(scratch_, kAll);
    }
    // The system's programs and libraries, read; the dynamic loader and
    // the libraries, executed (their mapping needs no right; the loader of
    // a program started does). A worker's command (wine, an emulator) runs
    // programs from anywhere in the system's folders (wine a shell script
    // for its server); this program's own worker runs none.
    for (const char* folder : {"/usr", "/bin", "/sbin"}) Allow(folder, loader.command.empty() ? kRead : kReadExecute);
    for (const char* folder :
         {"/lib", "/lib32", "/lib64", "/libx32", "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libx32"})
      Allow(folder, kReadExecute);
    for (const char* file : {"/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/localtime",
                             "/sys/devices/system/cpu", "/proc/self", "/proc/thread-self"})
      Allow(file, kRead);
    Allow("/dev/null", kDevice);
    for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/random"}) Allow(device, kReadFile | kIoctlDev);
    // A command's loader may run programs of its own from anywhere before
    // the worker is ready (a script that starts the worker's program, an
    // emulator), where the filter refuses and names every program started
    // after it.
    if (!loader.command.empty() && notify_) Allow("/", kExecute);
    // The worker's own program, or the program its command starts.
    const std::vector<std::string> words = WorkerWords(loader.command, error);
    for (const std::string& word : words) {
      std::error_code missing;
      const fs::path path = fs::absolute(word, missing);
      if (fs::is_regular_file(path, missing)) Allow(fs::canonical(path, missing).string(), kReadFile | kExecute);
    }
    if (wine) {
      // What wine reads of the system and of the user's account; its
      // prefix, written, and its server's folder.
      for (const char* file :
           {"/etc/passwd", "/etc/group", "/etc/nsswitch.conf", "/etc/timezone", "/etc/fonts", "/proc/cpuinfo",
            "/proc/meminfo", "/proc/stat", "/proc/sys", "/proc/filesystems", "/proc/mounts", "/proc/uptime", "/sys"})
        Allow(file, kRead);
      if (kind_ == Kind::kSession) Allow("/proc", kRead);
      const std::string prefix = WinePrefix(loader);
      if (!prefix.empty()) Allow(prefix, kAll);
      // A prefix made of links to another's files (a user's own, made from
      // a shared one) is read through them: the folders its Windows files
      // lead to, read. Only drive_c/windows: a user's folders there may
      // lead into the user's home.
      for (const std::string& folder : LinkedFolders(fs::path(prefix) / "drive_c" / "windows")) Allow(folder, kRead);
      const ServerPlace place = WineServerPlace(loader, prefix);
      std::error_code missing;
      if (!place.folder.empty() && fs::is_directory(place.folder, missing)) {
        Allow(place.folder, kAll);
      } else if (kind_ == Kind::kSession) {
        // The first server since the machine started makes its folder.
        std::string tmp = Variable(loader.environment, "TMPDIR");
        Allow(tmp.empty() ? "/tmp" : tmp, kAll);
      }
      // The Windows blockhost's own folder (its program, the DLLs beside it).
      if (const std::size_t w = WineWord(loader); w + 1 < words.size()) Allow(FolderOf(words[w + 1]), kRead);
    }
    // The plug-ins' folders and the reference runs; under wine for the
    // session too, whose server opens the files a worker opens.
    if (kind_ == Kind::kWorker) {
      folders_.push_back(FolderOf(plugin));
      Allow(folders_.back(), kRead);
    }
    for (const std::string& folder : options.readable) {
      std::error_code ignored;
      Allow(fs::absolute(folder, ignored).string(), kRead);
      if (kind_ == Kind::kWorker) folders_.push_back(fs::absolute(folder, ignored).string());
    }
    return true;
  }

  std::vector<std::string> Environment(std::vector<std::string> variables) const override {
    // What a worker needs: the C library's and the sanitizers' settings, the
    // locale, the program path; under wine, wine's own and the account's
    // names, which wine reads. Nothing else of the caller's.
    static const char* const kept[] = {"PATH",          "LANG",           "LANGUAGE",      "TZ",
                                       "LD_PRELOAD",    "GLIBC_TUNABLES", "MALLOC_CHECK_", "ASAN_OPTIONS",
                                       "UBSAN_OPTIONS", "LSAN_OPTIONS",   "TSAN_OPTIONS"};
    static const char* const kept_by_wine[] = {"HOME", "USER", "LOGNAME", "TMPDIR"};
    std::vector<std::string> scrubbed;
    for (const std::string& variable : variables) {
      const std::string name = variable.substr(0, variable.find('='));
      bool keep = name.rfind("LC_", 0) == 0 || (wine_ && (name.rfind("WINE", 0) == 0 || name.rfind("QEMU_", 0) == 0));
      for (const char* k : kept) keep = keep || name == k;
      if (wine_)
        for (const char* k : kept_by_wine) keep = keep || name == k;
      if (keep) scrubbed.push_back(variable);
    }
#if defined(VEXB_SANITIZED)
    // A sanitizer's report names no symbols: its symbolizer is a program,
    // which a worker does not start. Nor does a confined worker look for
    // leaks as it ends: the leak check stops the process through a tracer
    // process of its own and ptrace, which the sandbox refuses.
    for (const auto& [name, added] : {std::pair{"ASAN_OPTIONS", "symbolize=0:detect_leaks=0"}, std::pair {
                                        "UBSAN_OPTIONS",
                                        "symbolize=0"
                                      }}) {
      const std::string set = Variable(scrubbed, name);
      scrubbed = WithVariables(std::move(scrubbed), {std::string(name) + "=" + set + (set.empty() ? "" : ":") + added});
    }
#endif
    // Files a worker of this program makes go to its scratch folder; wine
    // finds its server through TMPDIR, which stays.
    if (!wine_ && !scratch_.empty()) scrubbed = WithVariables(std::move(scrubbed), {"TMPDIR=" + scratch_});
    return scrubbed;
  }

  bool Enter() noexcept override {
    // A process group of its own; a worker ends with the supervisor's thread
    // that started it, wine's session (which every lane shares) with this
    // program, as its input ends.
    setpgid(0, 0);
    if (kind_ == Kind::kWorker) prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (kind_ == Kind::kWorker) {
      SetLimit(RLIMIT_FSIZE, kFileLimit);
      if (memory_limit_ > 0) SetLimit(RLIMIT_DATA, memory_limit_);
    }
    // Root keeps no capability, none returns with the program.
    for (int cap = 0; cap < 64; ++cap) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    prctl(PR_SET_SECUREBITS, 0x2f, 0, 0, 0);  // NOROOT, NO_SETUID_FIXUP, KEEP_CAPS locked
    struct {
      std::uint32_t version;
      int pid;
    } header = {0x20080522, 0};  // _LINUX_CAPABILITY_VERSION_3
    std::uint32_t none[6] = {};
    syscall(SYS_capset, &header, none);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    if (LandlockAbi() > 0 && !RestrictFiles()) return false;
    if (filter_.empty()) return true;
    // The worker's own pid where the filter lets it signal itself.
    const auto self = std::uint32_t(syscall(SYS_getpid));
    for (sock_filter& step : filter_)
      if (BPF_CLASS(step.code) == BPF_JMP && step.k == kSelf) step.k = self;
    sock_fprog program = {static_cast<unsigned short>(filter_.size()), filter_.data()};
    const long listener =
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, notify_ ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &program);
    if (listener < 0) return false;
    if (notify_) {
      // The listener goes to the supervisor, and not on to the program.
      ListenerMessage passed;
      msghdr& message = passed.message;
      cmsghdr* header_of_fd = CMSG_FIRSTHDR(&message);
      header_of_fd->cmsg_level = SOL_SOCKET;
      header_of_fd->cmsg_type = SCM_RIGHTS;
      header_of_fd->cmsg_len = CMSG_LEN(sizeof(int));
      const int fd = int(listener);
      std::memcpy(CMSG_DATA(header_of_fd), &fd, sizeof fd);
      if (sendmsg(pair_[1], &message, MSG_NOSIGNAL) != 1) return false;
      close(fd);
    }
    return true;
  }

  bool Entered(int pid, std::string& error) override {
    pid_ = pid;
    close(pair_[1]);
    pair_[1] = -1;
    if (!notify_) return true;
    ListenerMessage passed;
    msghdr& message = passed.message;
    ssize_t got;
    while ((got = recvmsg(pair_[0], &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    const cmsghdr* header = got == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) {
      error = "the worker could not be confined (its sandbox failed to apply)";
      return false;
    }
    std::memcpy(&listener_, CMSG_DATA(header), sizeof listener_);
    return true;
  }

  int Watched() const override { return listener_; }

  void Serve() override {
    if (listener_ < 0) return;
    std::memset(request_, 0, sizeof *request_);
    if (seccomp_notify_receive(listener_, request_) != 0) return;
    std::memset(response_, 0, sizeof *response_);
    response_->id = request_->id;
    Decide(*request_, *response_);
    seccomp_notify_respond(listener_, response_);
  }

  void Ended(int status, long peak_kib) override {
    ended_status_ = status;
    peak_kib_ = std::max(peak_kib_, peak_kib);
  }

  void EndAll() override {
    if (pid_ > 0) kill(-pid_, SIGKILL);
  }

  // Said once a worker runs: where none starts (wine without its 32-bit
  // half, whose session does not start either), the reason it does not is
  // the one to give.
  void Ready() override {
    ready_ = true;
    if (!missing_.empty()) SayMissingOnce(missing_);
  }

  void SayWhenReady(std::vector<std::string> missing) { missing_ = std::move(missing); }

  std::string TakeSeen() override {
    if (memory_limit_ > 0) {
      long peak = peak_kib_;
      if (ended_status_ < 0 && pid_ > 0) peak = std::max(peak, StatusField("VmHWM:"));
      // At the limit (its data cannot grow further): what it touched shows
      // what it tried.
      if (peak > long(memory_limit_ / 1024) / 16 * 15)
        seen_.Note(Text("exceeded the memory limit of %llu MiB (%ld MiB resident at its peak)",
                        static_cast<unsigned long long>(memory_limit_ >> 20), peak / 1024));
    }
    if (ended_status_ >= 0 && WIFSIGNALED(ended_status_) && WTERMSIG(ended_status_) == SIGXFSZ)
      seen_.Note(Text("wrote a file past the size limit of %llu MiB, stopped by the sandbox",
                      static_cast<unsigned long long>(kFileLimit >> 20)));
    ended_status_ = -1;
    return seen_.Take();
  }

  bool Reads(const std::string& plugin) const override {
    const std::string folder = FolderOf(plugin) + "/";
    return std::any_of(folders_.begin(), folders_.end(), [&folder](const std::string& readable) {
      return folder.rfind(readable + (readable.back() == '/' ? "" : "/"), 0) == 0;
    });
  }

 private:
  void Allow(const std::string& path, std::uint64_t rights) {
    paths_.push_back(path);
    rights_.push_back(rights);
  }

  static void SetLimit(int resource, std::uint64_t value) {
    const rlimit limit = {rlim_t(value), rlim_t(value)};
    setrlimit(resource, &limit);
  }

  // In the child: only system calls.
  bool RestrictFiles() noexcept {
    const int abi = LandlockAbi();
    std::uint64_t handled = kAll & ~kIoctlDev & ~kTruncate & ~kRefer;
    if (abi >= 2) handled |= kRefer;
    if (abi >= 3) handled |= kTruncate;
    if (abi >= 5) handled |= kIoctlDev;
    LandlockRuleset ruleset = {handled, abi >= 4 ? std::uint64_t(kBindTcp | kConnectTcp) : 0, 0};
    // A worker reaches no process, and no abstract socket, outside itself;
    // wine's session reaches its clients.
    if (abi >= 6 && kind_ == Kind::kWorker) ruleset.scoped = kScopeAbstractUnix | kScopeSignal;
    const std::size_t size = abi >= 6 ? 24 : abi >= 4 ? 16 : 8;
    const long fd = syscall(SYS_landlock_create_ruleset, &ruleset, size, 0);
    if (fd < 0) return false;
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      const int parent = open(paths_[i].c_str(), O_PATH | O_CLOEXEC);
      if (parent < 0) continue;
      struct stat info = {};
      std::uint64_t rights = rights_[i] & handled;
      if (fstat(parent, &info) == 0 && !S_ISDIR(info.st_mode)) rights &= kFileRights;
      const LandlockPathBeneath rule = {rights, parent};
      if (rights != 0) syscall(SYS_landlock_add_rule, fd, kRulePathBeneath, &rule, 0);
      close(parent);
    }
    const bool restricted = syscall(SYS_landlock_restrict_self, fd, 0) == 0;
    close(int(fd));
    return restricted;
  }

  // A field of the worker's /proc status in KiB, 0 when unknown.
  long StatusField(const char* name) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind(name, 0) == 0) return std::strtol(line.c_str() + std::strlen(name), nullptr, 10);
    return 0;
  }

  // Bytes of the asking process's memory, read while it waits.
  std::string ReadMemory(const seccomp_notif& request, std::uint64_t address, std::size_t size, bool text) const {
    const int fd = open(("/proc/" + std::to_string(request.pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string bytes(size, '\0');
    // A 64-bit offset whatever this program's width: a 32-bit process's
    // stack lies above 2 GiB, past a 32-bit off_t.
    const ssize_t got = pread64(fd, bytes.data(), size, off64_t(address));
    close(fd);
    bytes.resize(got > 0 ? std::size_t(got) : 0);
    if (text) bytes.resize(std::strlen(bytes.c_str()));
    // Read from a process that still waits for this answer, not another.
    if (seccomp_notify_id_valid(listener_, request.id) != 0) return "";
    return bytes;
  }

  // Whether `pid` is a process, or a thread, of the worker's own group.
  bool Own(std::int64_t pid) const { return pid > 0 && getpgid(pid_t(pid)) == pid_; }

  std::string Address(const seccomp_notif& request, std::uint64_t address, std::uint64_t length) const {
    const std::string bytes = ReadMemory(request, address, std::min<std::uint64_t>(length, 128), false);
    if (bytes.size() < 2) return "an address";
    sa_family_t family;
    std::memcpy(&family, bytes.data(), sizeof family);
    char text[INET6_ADDRSTRLEN] = "?";
    if (family == AF_INET && bytes.size() >= sizeof(sockaddr_in)) {
      sockaddr_in in;
      std::memcpy(&in, bytes.data(), sizeof in);
      inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
      return std::string(text) + ":" + std::to_string(ntohs(in.sin_port));
    }
    if (family == AF_INET6 && bytes.size() >= sizeof(sockaddr_in6)) {
      sockaddr_in6 in;
      std::memcpy(&in, bytes.data(), sizeof in);
      inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text);
      return "[" + std::string(text) + "]:" + std::to_string(ntohs(in.sin6_port));
    }
    if (family == AF_UNIX) {
      const std::string path = bytes.substr(offsetof(sockaddr_un, sun_path));
      return path.empty() || path[0] == '\0' ? "an abstract local socket"
                                             : "the local socket " + path.substr(0, path.find('\0'));
    }
    return std::string("an address of ") + FamilyName(family);
  }

  void Decide(const seccomp_notif& request, seccomp_notif_resp& response) {
    char* resolved = seccomp_syscall_resolve_num_arch(request.data.arch, request.data.nr);
    const std::string call = resolved != nullptr ? resolved : "";
    std::free(resolved);
    const auto* a = request.data.args;
    const auto pass = [&response] { response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE; };
    // The worker's loader is still starting: nothing of the plug-in runs.
    if (!ready_) return pass();
    const auto refuse = [&](int error, const std::string& what) {
      response.error = -error;
      seen_.Note(what + ", refused by the sandbox");
    };
    const bool wide = request.data.arch == SCMP_ARCH_X86_64 || request.data.arch == SCMP_ARCH_AARCH64;
    const auto pid_arg = [wide](std::uint64_t value) {
      return wide ? std::int64_t(std::int32_t(value)) : std::int64_t(std::int32_t(std::uint32_t(value)));
    };
    if (call == "kill" || call == "tgkill" || call == "tkill" || call == "rt_sigqueueinfo" ||
        call == "rt_tgsigqueueinfo") {
      const std::int64_t target = pid_arg(a[0]);
      const std::uint64_t signal = call == "tgkill" || call == "rt_tgsigqueueinfo" ? a[2] : a[1];
      if (Own(target)) return pass();
      const std::string whom = target > 0     ? "process " + std::to_string(target) + ", outside its worker"
                               : target == 0  ? "its process group"
                               : target == -1 ? "every process it may signal"
                                              : "process group " + std::to_string(-target);
      const char* name = signal > 0 && signal < 65 ? sigabbrev_np(int(signal)) : nullptr;
      return refuse(EPERM, "tried to send signal " + std::to_string(signal) +
                               (name != nullptr ? std::string(" (SIG") + name + ")" : "") + " to " + whom);
    }
    if (call == "execve" || call == "execveat") {
      const std::string program = ReadMemory(request, call == "execve" ? a[0] : a[1], 4096, true);
      return refuse(EACCES, "tried to start a program: " + (program.empty() ? std::string("(unreadable)") : program));
    }
    if (call == "fork" || call == "vfork" || call == "clone") return refuse(EPERM, "tried to start a process");
    if (call == "socket")
      return refuse(EACCES, std::string("tried to open a network socket (") + FamilyName(a[0]) + ")");
    if (call == "socketcall") {
      // 32-bit x86: the call's arguments lie in the caller's memory.
      const std::string words = ReadMemory(request, a[1], 12, false);
      std::uint32_t argument[3] = {};
      std::memcpy(argument, words.data(), std::min(words.size(), sizeof argument));
      switch (a[0]) {
        case 1:  // SYS_SOCKET
          if (argument[0] == AF_UNIX) return pass();
          return refuse(EACCES, std::string("tried to open a network socket (") + FamilyName(argument[0]) + ")");
        case 2:  // SYS_BIND
          return refuse(EACCES, "tried to bind a socket to " + Address(request, argument[1], argument[2]));
        case 3:  // SYS_CONNECT
          return refuse(EACCES, "tried to connect to " + Address(request, argument[1], argument[2]));
        case 4:  // SYS_LISTEN
          return refuse(EACCES, "tried to listen on a socket");
        default:
          return pass();
      }
    }
    if (call == "connect") return refuse(EACCES, "tried to connect to " + Address(request, a[1], a[2]));
    if (call == "bind") return refuse(EACCES, "tried to bind a socket to " + Address(request, a[1], a[2]));
    if (call == "listen") return refuse(EACCES, "tried to listen on a socket");
    if (call == "ptrace") return refuse(EPERM, "tried to trace a process (ptrace)");
    if (call == "process_vm_readv" || call == "process_vm_writev")
      return refuse(EPERM, "tried to reach into another process's memory");
    if (call == "pidfd_getfd") return refuse(EPERM, "tried to take a file of another process");
    if (call == "pidfd_send_signal") return refuse(EPERM, "tried to send a signal through a process descriptor");
    if (call == "mmap" || call == "mmap2" || call == "mprotect" || call == "mremap") {
      const std::uint64_t size = call == "mremap" ? a[2] : a[1];
      response.error = -ENOMEM;
      seen_.Note(
          Text("tried to take %llu MiB of memory at once, past the memory limit of %llu MiB, refused by the sandbox",
               static_cast<unsigned long long>(size >> 20), static_cast<unsigned long long>(memory_limit_ >> 20)));
      return;
    }
    pass();
  }

  Kind kind_;
  std::uint64_t memory_limit_;
  bool wine_ = false;
  bool notify_ = false;
  std::vector<std::string> paths_;
  std::vector<std::uint64_t> rights_;
  std::vector<std::string> folders_;
  std::vector<sock_filter> filter_;
  std::string scratch_;
  int pair_[2] = {-1, -1};
  int listener_ = -1;
  pid_t pid_ = -1;
  bool ready_ = false;
  seccomp_notif* request_ = nullptr;
  seccomp_notif_resp* response_ = nullptr;
  Attempts seen_;
  std::vector<std::string> missing_;
  long peak_kib_ = 0;
  int ended_status_ = -1;
};

// Wine's session of a prefix: its server and its service processes, started
// by an idle worker that holds no plug-in and confined as the session, so
// that they are no worker's and the server makes no socket the plug-ins ask
// for beyond a local one. Kept until this program ends; then the session
// ends with wine's last client.
struct WineSession {
  WineSession() = default;
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;
  // The holder ends, and with it wine's session: its server is waited for
  // (it ends with its last client), so that the next blockhost finds none
  // running and confines its own.
  ~WineSession() {
    if (holder == nullptr) return;
    holder.reset();
    ProgramOptions options;
    options.environment = environment;
    options.time_limit = std::chrono::seconds(30);
    RunProgram({wineserver, "-w"}, options);
  }
  std::unique_ptr<PosixSandbox> sandbox;
  std::unique_ptr<Process> holder;
  std::string wineserver;
  std::vector<std::string> environment;
};

// Starts the session of the loader's prefix where no server runs for it
// yet; an empty text, or what cannot be confined (a server that runs
// already, outside the sandbox).
std::string StartSession(WineSession& session, const SandboxOptions& options, const Loader& loader,
                         const std::string& prefix) {
  // A prefix that is not made yet is made first, by wine alone, as
  // blockhost makes its own (wine/prefix.h).
  std::error_code missing;
  if (!prefix.empty() && !fs::exists(fs::path(prefix) / "system.reg", missing)) {
    Loader maker = loader;
    maker.prepare = {WineProgram(loader, "wine64", loader.command[WineWord(loader)]), "wineboot", "--init"};
    maker.prefix = prefix;
    maker.environment = WithVariables(loader.environment, {"WINEPREFIX=" + prefix});
    if (std::string error = PrepareLoader(maker, 600); !error.empty()) return error;
  }
  if (ServerRuns(WineServerPlace(loader, prefix).socket))
    return "wine's server for " + prefix +
           " was started outside the sandbox, and it makes the sockets a plug-in asks for: end it first "
           "(wineserver -k) to confine it too";
  std::string error;
  session.sandbox = std::make_unique<PosixSandbox>(PosixSandbox::Kind::kSession, 0);
  if (!session.sandbox->Prepare(options, loader, "", true, error)) return "wine's session: " + error;
  std::vector<std::string> command = loader.command;
  command.push_back("--worker");
  session.holder = Process::Start(command, loader.environment, error, session.sandbox.get());
  session.wineserver = WineProgram(loader, "wineserver", "wineserver");
  session.environment = WithVariables(loader.environment, {"WINEPREFIX=" + prefix});
  if (session.holder == nullptr) return "wine's session could not be started: " + error;
  std::string line;
  if (session.holder->ReadLine(line, Clock::now() + std::chrono::minutes(10)) != Process::Read::kLine) {
    int status = 0;
    session.holder->Kill();
    const std::string ending = session.holder->HowItEnded(status);
    const std::string said = session.holder->TakeOutput();
    session.holder.reset();
    return "wine's session did not start (" + ending + (said.empty() ? "" : ": " + said.substr(0, 300)) + ")";
  }
  return "";
}

// The session of the loader's prefix, started once; one that did not start
// is tried again by the next worker, as blockhost may have made the prefix
// again meanwhile.
std::string StartWineSession(const SandboxOptions& options, const Loader& loader) {
  static std::mutex lock;
  static std::map<std::string, WineSession> sessions;
  const std::lock_guard<std::mutex> hold(lock);
  const std::string prefix = WinePrefix(loader);
  if (sessions.count(prefix) > 0) return "";
  std::string error = StartSession(sessions[prefix], options, loader, prefix);
  if (!error.empty()) sessions.erase(prefix);
  return error;
}

}  // namespace

std::string SandboxRules(const SandboxOptions& options) {
  std::string rules = "files, network, programs, processes, signals";
  rules += kMemoryLimit ? ", memory " + std::to_string(options.memory_mib) + " MiB"
                        : ", no memory limit (a sanitizer build)";
  for (const std::string& missing : Missing()) rules += "; not confined here: " + missing;
  return rules;
}

std::unique_ptr<Sandbox> Sandbox::ForWorker(const SandboxOptions& options, const Loader& loader,
                                            const std::string& plugin, std::string& refusal) {
  if (options.mode == SandboxOptions::Mode::kOff) return nullptr;
  const bool strict = options.mode == SandboxOptions::Mode::kStrict;
  std::vector<std::string> missing = Missing();
  const bool wine = IsWine(loader);
  if (wine) {
    const std::string session = StartWineSession(options, loader);
    if (!session.empty()) missing.push_back(session);
  }
  if (!missing.empty() && strict) {
    refusal = "the sandbox cannot confine the worker here (--sandbox=strict): ";
    for (std::size_t i = 0; i < missing.size(); ++i) refusal += (i > 0 ? "; " : "") + missing[i];
    return nullptr;
  }
  const std::uint64_t limit = kMemoryLimit ? std::uint64_t(options.memory_mib) << 20 : 0;
  auto sandbox = std::make_unique<PosixSandbox>(PosixSandbox::Kind::kWorker, limit);
  std::string error;
  if (!sandbox->Prepare(options, loader, plugin, wine, error)) {
    refusal = "the worker's sandbox could not be set up: " + error;
    return nullptr;
  }
  sandbox->SayWhenReady(std::move(missing));
  return sandbox;
}

}  // namespace vexb::blockhost
