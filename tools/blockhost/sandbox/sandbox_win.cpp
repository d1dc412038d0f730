// The sandbox on Windows: each worker in a job object of its own, started
// suspended and put into it before it runs: one process (no child process
// can start), a memory limit, every process of the job ended with it; a
// restricted token (no privileges) where the system gives one; an
// environment of named variables only, and a scratch folder as its TEMP.
// What the job refuses comes back through the job's completion port.
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <cstdio>
#include <filesystem>

#include "core/loader.h"
#include "sandbox/sandbox.h"

namespace vexb::blockhost {
namespace {

namespace fs = std::filesystem;

class JobSandbox final : public Sandbox {
 public:
  explicit JobSandbox(std::uint64_t memory_limit) : memory_limit_(memory_limit) {}
  ~JobSandbox() override {
    // Whatever is left in the job ends with it: where closing the job does
    // not end its processes (wine), ending the job does.
    if (job_ != nullptr) TerminateJobObject(job_, 1);
    if (job_ != nullptr) CloseHandle(job_);
    if (port_ != nullptr) CloseHandle(port_);
    if (token_ != nullptr) CloseHandle(token_);
    std::error_code error;
    if (!scratch_.empty()) fs::remove_all(scratch_, error);
  }
  JobSandbox(const JobSandbox&) = delete;
  JobSandbox& operator=(const JobSandbox&) = delete;

  bool Prepare(const std::string& plugin, std::string& error) {
    job_ = CreateJobObjectA(nullptr, nullptr);
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (job_ == nullptr || port_ == nullptr) {
      error = "no job object: error " + std::to_string(GetLastError());
      return false;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    limits.ProcessMemoryLimit = SIZE_T(memory_limit_);
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT port = {job_, port_};
    if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !SetInformationJobObject(job_, JobObjectAssociateCompletionPortInformation, &port, sizeof port)) {
      error = "the job object's limits could not be set: error " + std::to_string(GetLastError());
      return false;
    }
    // No desktop, clipboard or system settings of the user's.
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui = {JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                                          JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                                          JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                                          JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_WRITECLIPBOARD};
    SetInformationJobObject(job_, JobObjectBasicUIRestrictions, &ui, sizeof ui);
    // The user's token without its privileges, where the system makes one.
    HANDLE own = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_QUERY, &own)) {
      if (!CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr, &token_))
        token_ = nullptr;
      CloseHandle(own);
    }
    char temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof temp, temp);
    for (unsigned attempt = 0; length > 0 && scratch_.empty() && attempt < 100; ++attempt) {
      const fs::path path =
          fs::path(std::string(temp, length)) /
          ("blockhost-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount() + attempt));
      if (CreateDirectoryA(path.string().c_str(), nullptr)) scratch_ = path.string();
    }
    std::error_code ignored;
    folder_ = fs::absolute(plugin, ignored).lexically_normal().parent_path().string();
    return true;
  }

  std::vector<std::string> Environment(std::vector<std::string> variables) const override {
    // What a Windows program needs to start and find its system; nothing
    // else of the caller's. TEMP and TMP: the scratch folder.
    static const char* const kept[] = {"SYSTEMROOT",
                                       "WINDIR",
                                       "SYSTEMDRIVE",
                                       "PATH",
                                       "PATHEXT",
                                       "COMSPEC",
                                       "OS",
                                       "NUMBER_OF_PROCESSORS",
                                       "PROCESSOR_ARCHITECTURE",
                                       "PROCESSOR_IDENTIFIER",
                                       "PROCESSOR_LEVEL",
                                       "PROCESSOR_REVISION",
                                       "PROGRAMDATA",
                                       "ALLUSERSPROFILE"};
    std::vector<std::string> scrubbed;
    for (const std::string& variable : variables) {
      std::string name = variable.substr(0, variable.find('=', 1));
      for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
      bool keep = name.rfind("WINE", 0) == 0;
      for (const char* k : kept) keep = keep || name == k;
      if (keep) scrubbed.push_back(variable);
    }
    if (!scratch_.empty()) scrubbed = WithVariables(std::move(scrubbed), {"TEMP=" + scratch_, "TMP=" + scratch_});
    return scrubbed;
  }

  bool Adopt(void* process, std::string& error) override {
    process_ = static_cast<HANDLE>(process);
    worker_ = GetProcessId(process_);
    if (AssignProcessToJobObject(job_, process_)) return true;
    error = "the worker could not be put into its job object: error " + std::to_string(GetLastError());
    return false;
  }

  void* Token() const override { return token_; }

  void Serve() override {
    DWORD message = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED detail = nullptr;
    while (GetQueuedCompletionStatus(port_, &message, &key, &detail, 0)) {
      if (!ready_) continue;
      if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_LIMIT)
        seen_.Note("tried to start a process, refused by the sandbox");
      // A process that came into the job all the same (a system that does
      // not hold the job to its limit, as wine): named, and ended with the
      // worker, which a check that fails replaces.
      const auto pid = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
      if (message == JOB_OBJECT_MSG_NEW_PROCESS && pid != worker_) {
        seen_.Note("started a process, which the sandbox ended with its worker");
        // (ending it here makes wine's server fail: the worker is ended
        // with its job instead)
      }
      if (message == JOB_OBJECT_MSG_PROCESS_MEMORY_LIMIT || message == JOB_OBJECT_MSG_JOB_MEMORY_LIMIT) {
        char text[128];
        std::snprintf(text, sizeof text, "exceeded the memory limit of %llu MiB, refused by the sandbox",
                      static_cast<unsigned long long>(memory_limit_ >> 20));
        seen_.Note(text);
      }
    }
  }

  void Ended(int, long) override { process_ = nullptr; }
  void EndAll() override { TerminateJobObject(job_, 1); }
  void Ready() override { ready_ = true; }

  std::string TakeSeen() override {
    Serve();
    // Memory the worker reached, where the system does not hold the job to
    // its limit.
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (ready_ && process_ != nullptr && GetProcessMemoryInfo(process_, &counters, sizeof counters) &&
        std::uint64_t(counters.PeakPagefileUsage) > memory_limit_ / 8 * 7) {
      char text[128];
      std::snprintf(text, sizeof text, "exceeded the memory limit of %llu MiB (%llu MiB at its peak)",
                    static_cast<unsigned long long>(memory_limit_ >> 20),
                    static_cast<unsigned long long>(counters.PeakPagefileUsage >> 20));
      seen_.Note(text);
    }
    return seen_.Take();
  }

  bool Reads(const std::string&) const override { return true; }

 private:
  std::uint64_t memory_limit_;
  HANDLE job_ = nullptr;
  HANDLE process_ = nullptr;  // the worker's, the process layer's own
  DWORD worker_ = 0;
  HANDLE port_ = nullptr;
  HANDLE token_ = nullptr;
  std::string scratch_;
  std::string folder_;
  bool ready_ = false;
  Attempts seen_;
};

}  // namespace

std::string SandboxRules(const SandboxOptions& options) {
  return "a job object (no child process, memory " + std::to_string(options.memory_mib) +
         " MiB, its processes ended with it), a token without privileges, a scrubbed environment; files, network "
         "and signals are not confined on Windows";
}

std::unique_ptr<Sandbox> Sandbox::ForWorker(const SandboxOptions& options, const Loader&, const std::string& plugin,
                                            std::string& refusal) {
  if (options.mode == SandboxOptions::Mode::kOff) return nullptr;
  auto sandbox = std::make_unique<JobSandbox>(std::uint64_t(options.memory_mib) << 20);
  std::string error;
  if (!sandbox->Prepare(plugin, error)) {
    if (options.mode == SandboxOptions::Mode::kStrict) {
      refusal = "the sandbox cannot confine the worker here (--sandbox=strict): " + error;
      return nullptr;
    }
    static bool said = false;
    if (!said)
      std::fprintf(stderr, "blockhost: the sandbox cannot confine here: %s; it goes on without\n", error.c_str());
    said = true;
    return nullptr;
  }
  return sandbox;
}

}  // namespace vexb::blockhost
