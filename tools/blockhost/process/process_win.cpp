// Worker processes on Windows: the program started again with CreateProcess
// and three anonymous pipes, polled for the time (anonymous pipes have no
// waitable reads), TerminateProcess past it. In the worker, a vectored
// exception handler reports a crash on any thread before the process ends
// with the exception's code.
#include "process/process.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vexb::blockhost {

const char* volatile g_during = nullptr;

namespace {

// Handles made inheritable for one child are inherited by every child
// started while they exist: starting is one at a time.
CRITICAL_SECTION* StartLock() {
  static CRITICAL_SECTION lock;
  static const bool made = [] {
    InitializeCriticalSection(&lock);
    return true;
  }();
  (void)made;
  return &lock;
}

class WinProcess final : public Process {
 public:
  WinProcess(HANDLE process, HANDLE in, HANDLE out, HANDLE err, std::size_t kept, Confinement* confinement)
      : process_(process), in_(in), out_(out), err_(err), output_(kept), confinement_(confinement) {}
  ~WinProcess() override {
    if (process_ != nullptr) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    for (HANDLE h : {in_, out_, err_})
      if (h != nullptr) CloseHandle(h);
  }

  bool Send(const std::string& line) override {
    const std::string text = line + "\n";
    DWORD written = 0;
    return WriteFile(in_, text.data(), DWORD(text.size()), &written, nullptr) && written == text.size();
  }

  Read ReadLine(std::string& line, Clock::time_point deadline) override {
    for (int round = 0;; ++round) {
      const std::size_t end = answers_.find('\n');
      if (end != std::string::npos) {
        line = answers_.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        answers_.erase(0, end + 1);
        return Read::kLine;
      }
      if (out_ == nullptr) {
        Drain(err_);
        return Read::kClosed;
      }
      const bool came = Pump();
      if (out_ == nullptr || answers_.find('\n') != std::string::npos) continue;
      if (Clock::now() >= deadline) return Read::kTimeout;
      // No sleep while either pipe delivers: a plug-in that prints a lot
      // would otherwise wait on a full pipe for the next round.
      if (came) {
        round = 0;
        continue;
      }
      Sleep(round < 100 ? 1 : 10);
    }
  }

  // No more standard input: the process reads its end.
  void CloseInput() {
    if (in_ != nullptr) CloseHandle(in_);
    in_ = nullptr;
  }

  // Reads standard output and error until the process has closed both, or
  // has ended and they hold nothing more (a process it started may keep
  // them open); false when `deadline` passes first.
  bool ReadToEnd(Clock::time_point deadline) {
    for (int round = 0; out_ != nullptr || err_ != nullptr; ++round) {
      // What it wrote before it ended is in the pipes: one more look takes it.
      const bool ended = WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
      const bool came = Pump();
      if (ended) break;
      if (Clock::now() >= deadline) return false;
      if (came) {
        round = 0;
        continue;
      }
      Sleep(round < 100 ? 1 : 10);
    }
    return true;
  }

  // All of standard output not taken as a line.
  std::string TakeRest() {
    std::string rest;
    rest.swap(answers_);
    return rest;
  }

  void Kill() override {
    if (process_ != nullptr) TerminateProcess(process_, 1);
    if (confinement_ != nullptr) confinement_->EndAll();
  }

  std::string HowItEnded(int& exit_status) override {
    exit_status = -1;
    if (process_ == nullptr) return "ended";
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    if (confinement_ != nullptr) confinement_->Ended(int(code), 0);
    Drain(err_);
    // An exception's code as the status: the process died of it.
    if ((code & 0xF0000000u) == 0xC0000000u) {
      char text[64];
      std::snprintf(text, sizeof text, "died of exception 0x%08lX", static_cast<unsigned long>(code));
      return text;
    }
    exit_status = int(code);
    return "ended the process itself with status " + std::to_string(code);
  }

  std::string TakeOutput() override {
    Drain(err_);
    return output_.Take();
  }

 private:
  // Reads what the pipe holds without waiting; false once it is closed and
  // empty.
  static bool Take(HANDLE pipe, std::string& to) {
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
      if (available == 0) return true;
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) return false;
      to.append(buffer, got);
    }
  }

  // One look at both pipes, without waiting: keeps what they hold, and
  // closes a pipe at its end; true when something came.
  bool Pump() {
    if (confinement_ != nullptr) confinement_->Serve();
    const bool printed = Drain(err_);
    if (out_ == nullptr) return printed;
    const std::size_t had = answers_.size();
    if (!Take(out_, answers_)) {
      CloseHandle(out_);
      out_ = nullptr;
    }
    return printed || answers_.size() != had;
  }

  // Keeps what the plug-in printed; true when something came.
  bool Drain(HANDLE& pipe) {
    if (pipe == nullptr) return false;
    std::string chunk;
    const bool open = Take(pipe, chunk);
    output_.Add(chunk.data(), chunk.size());
    if (!open) {
      CloseHandle(pipe);
      pipe = nullptr;
    }
    return !chunk.empty();
  }

  HANDLE process_, in_, out_, err_;
  std::string answers_;
  KeptOutput output_;
  Confinement* confinement_;
};

// A pipe whose `child` end is inheritable and whose other end is not.
bool MakePipe(HANDLE& read, HANDLE& write, bool child_reads) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  // 64 KiB, so that a worker seldom waits for the supervisor's next read.
  if (!CreatePipe(&read, &write, &inherit, 1 << 16)) return false;
  SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

HANDLE g_answers = nullptr;
HANDLE g_requests = nullptr;

const char* ExceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_INT_OVERFLOW:
      return "EXCEPTION_INT_OVERFLOW";
    case EXCEPTION_FLT_DENORMAL_OPERAND:
      return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_FLT_INEXACT_RESULT:
      return "EXCEPTION_FLT_INEXACT_RESULT";
    case EXCEPTION_FLT_INVALID_OPERATION:
      return "EXCEPTION_FLT_INVALID_OPERATION";
    case EXCEPTION_FLT_OVERFLOW:
      return "EXCEPTION_FLT_OVERFLOW";
    case EXCEPTION_FLT_STACK_CHECK:
      return "EXCEPTION_FLT_STACK_CHECK";
    case EXCEPTION_FLT_UNDERFLOW:
      return "EXCEPTION_FLT_UNDERFLOW";
    case EXCEPTION_STACK_OVERFLOW:
      return "EXCEPTION_STACK_OVERFLOW";
    case STATUS_FLOAT_MULTIPLE_FAULTS:
      return "STATUS_FLOAT_MULTIPLE_FAULTS";
    case STATUS_FLOAT_MULTIPLE_TRAPS:
      return "STATUS_FLOAT_MULTIPLE_TRAPS";
    case 0xC0000374:
      return "STATUS_HEAP_CORRUPTION";
    case 0xC0000409:
      return "STATUS_STACK_BUFFER_OVERRUN";
    default:
      return "exception";
  }
}

// "pairsplit_r1.dll+0x1A2B", or the bare address outside every module.
void Where(const void* address, char* text, std::size_t size) {
  HMODULE module = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(address), &module)) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, sizeof path - 1);
    const char* name = std::strrchr(path, '\\');
    std::snprintf(
        text, size, "%s+0x%lX", name != nullptr ? name + 1 : path,
        static_cast<unsigned long>(static_cast<const char*>(address) - reinterpret_cast<const char*>(module)));
    return;
  }
  std::snprintf(text, size, "%p", address);
}

// Errors only: warnings and notices (a debugger's, a C++ runtime's own
// exceptions) go on to whoever handles them.
bool IsError(DWORD code) { return (code & 0xF0000000u) == 0xC0000000u || code == EXCEPTION_DATATYPE_MISALIGNMENT; }

// Reports the exception: what it was, where, and what the worker was doing.
void ReportException(const EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  char where[320];
  Where(record->ExceptionAddress, where, sizeof where);
  char access[64] = "";
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    const ULONG_PTR kind = record->ExceptionInformation[0];
    std::snprintf(access, sizeof access, ", %s %p",
                  kind == 1   ? "writing"
                  : kind == 8 ? "executing"
                              : "reading",
                  reinterpret_cast<void*>(record->ExceptionInformation[1]));
  }
  const char* during = g_during;
  char text[768];
  std::snprintf(text, sizeof text, "{\"died\":\"%s (0x%08lX) at %s%s\",\"during\":\"%s\"}\n",
                ExceptionName(record->ExceptionCode), static_cast<unsigned long>(record->ExceptionCode), where, access,
                during != nullptr ? during : "");
  for (char* c = text; *c != '\0'; ++c)
    if (*c == '\\') *c = '/';
  WriteAnswer(text, std::strlen(text));
}

// An error, on whatever thread it was raised, is reported and ends the
// process with its code: a worker that faulted is never trusted again.
LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  if (!IsError(info->ExceptionRecord->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
  ReportException(info);
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Any other exception that nothing handles (a breakpoint, say) is reported
// too, and ends the process without a debugger: wine would start its own
// whatever the error mode says, and that process would outlive the worker.
LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* info) {
  ReportException(info);
  return EXCEPTION_EXECUTE_HANDLER;
}

// abort() raises SIGABRT before it ends the process with status 3: say
// where it came from first.
void OnAbort(int) {
  const char* during = g_during;
  char text[256];
  std::snprintf(text, sizeof text, "{\"during\":\"%s\",\"aborted\":true}\n", during != nullptr ? during : "");
  WriteAnswer(text, std::strlen(text));
}

bool g_leaving = false;
void OnExit() {
  const char* during = g_during;
  if (g_leaving || during == nullptr) return;
  char text[256];
  std::snprintf(text, sizeof text, "{\"exited\":true,\"during\":\"%s\"}\n", during);
  WriteAnswer(text, std::strlen(text));
}

// A word of a command line as the C runtime reads it back: in double
// quotes, a quote escaped, and the backslashes before a quote or the end
// doubled.
std::string Quoted(const std::string& word) {
  std::string text = "\"";
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, '\\');
  return text + "\"";
}

// The words of a command line, each quoted as the C runtime reads it back.
std::string CommandLine(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + Quoted(word);
  return line;
}

// This process's environment with `added` ("NAME=value" each) set over it,
// as the block CreateProcess takes: "NAME=value" strings, each ended by a
// zero, the block by one more, sorted by name without regard to case, and
// as `confinement` passes it on where given. Empty when nothing is added or
// confined: the child then inherits this process's own.
std::string EnvironmentBlock(const std::vector<std::string>& added, const Confinement* confinement) {
  std::string block;
  if (added.empty() && confinement == nullptr) return block;
  std::vector<std::string> variables;
  if (char* own = GetEnvironmentStringsA(); own != nullptr) {
    for (const char* v = own; *v != '\0'; v += std::strlen(v) + 1) variables.emplace_back(v);
    FreeEnvironmentStringsA(own);
  }
  variables = WithVariables(std::move(variables), added);
  if (confinement != nullptr) variables = confinement->Environment(std::move(variables));
  std::sort(variables.begin(), variables.end(), [](const std::string& a, const std::string& b) {
    return _stricmp(a.substr(0, a.find('=', 1)).c_str(), b.substr(0, b.find('=', 1)).c_str()) < 0;
  });
  for (const std::string& variable : variables) block += variable + '\0';
  block += '\0';
  return block;
}

// Starts `words` (a program and its arguments) with `environment` set over
// this process's own, in `folder` unless it is empty, its three standard
// streams piped to this process, which keeps up to `kept` bytes of its
// standard error, confined by `confinement` where given (started suspended,
// put into it, then resumed); null, with the reason in `error`, when it
// cannot.
std::unique_ptr<WinProcess> Spawn(const std::vector<std::string>& words, const std::vector<std::string>& environment,
                                  const std::string& folder, std::size_t kept, std::string& error,
                                  Confinement* confinement = nullptr) {
  const std::string& program = words.front();
  std::string command = CommandLine(words);
  std::string block = EnvironmentBlock(environment, confinement);
  EnterCriticalSection(StartLock());
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  bool made = MakePipe(in_read, in_write, true);
  if (made && !MakePipe(out_read, out_write, false)) {
    CloseHandle(in_read);
    CloseHandle(in_write);
    made = false;
  }
  if (made && !MakePipe(err_read, err_write, false)) {
    for (HANDLE h : {in_read, in_write, out_read, out_write}) CloseHandle(h);
    made = false;
  }
  if (!made) {
    LeaveCriticalSection(StartLock());
    error = "no pipe: error " + std::to_string(GetLastError());
    return nullptr;
  }
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION info = {};
  const DWORD flags = CREATE_NO_WINDOW | (confinement != nullptr ? CREATE_SUSPENDED : 0);
  void* const environment_block = block.empty() ? nullptr : block.data();
  const char* const start_in = folder.empty() ? nullptr : folder.c_str();
  HANDLE token = confinement != nullptr ? static_cast<HANDLE>(confinement->Token()) : nullptr;
  // A restricted token where the confinement has one; the process's own
  // where the system does not start a program with it.
  BOOL started = token != nullptr && CreateProcessAsUserA(token, nullptr, command.data(), nullptr, nullptr, TRUE, flags,
                                                          environment_block, start_in, &startup, &info);
  if (!started)
    started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags, environment_block, start_in,
                             &startup, &info);
  const DWORD code = GetLastError();
  for (HANDLE h : {in_read, out_write, err_write}) CloseHandle(h);
  LeaveCriticalSection(StartLock());
  if (!started) {
    for (HANDLE h : {in_write, out_read, err_read}) CloseHandle(h);
    error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                ? program + ": command not found"
                : "no child process: error " + std::to_string(code);
    return nullptr;
  }
  auto process = std::make_unique<WinProcess>(info.hProcess, in_write, out_read, err_read, kept, confinement);
  if (confinement != nullptr && !confinement->Adopt(info.hProcess, error)) {
    CloseHandle(info.hThread);
    return nullptr;
  }
  if (confinement != nullptr) ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  return process;
}

}  // namespace

std::string ProgramPath() {
  char self[MAX_PATH * 2] = {};
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self - 1);
  return std::string(self, length);
}

void PauseBriefly() { Sleep(1); }

std::unique_ptr<Process> Process::Start(const std::vector<std::string>& command,
                                        const std::vector<std::string>& environment, std::string& error,
                                        Confinement* confinement) {
  const std::vector<std::string> words = WorkerWords(command, error);
  if (words.empty()) return nullptr;
  return Spawn(words, environment, "", KeptOutput::kWorker, error, confinement);
}

ProgramRun RunProgram(const std::vector<std::string>& command, const ProgramOptions& options) {
  ProgramRun run;
  if (command.empty()) {
    run.error = "no program to run";
    return run;
  }
  std::unique_ptr<WinProcess> process =
      Spawn(command, options.environment, options.folder, std::string().max_size(), run.error);
  if (process != nullptr) Collect(*process, options.time_limit, run);
  return run;
}

void BecomeWorker() {
  // Answers go to the real standard output; the C runtime's standard output
  // and the process's standard output handle both become standard error.
  DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &g_answers, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  g_requests = GetStdHandle(STD_INPUT_HANDLE);
  std::fflush(stdout);
  _dup2(_fileno(stderr), _fileno(stdout));
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  // No dialog and no debugger for a fault: the handler below reports it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // The heap's own checks: a corrupted heap ends the process at once.
  HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
  AddVectoredExceptionHandler(1, OnException);
  SetUnhandledExceptionFilter(OnUnhandled);
  std::signal(SIGABRT, OnAbort);
  std::atexit(OnExit);
}

void WriteAnswer(const char* text, std::size_t size) {
  DWORD written = 0;
  WriteFile(g_answers, text, DWORD(size), &written, nullptr);
}

bool ReadRequest(std::string& line) {
  static std::string pending;
  for (;;) {
    const std::size_t end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending.erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(g_requests, buffer, sizeof buffer, &got, nullptr) || got == 0) {
      g_leaving = true;
      return false;
    }
    pending.append(buffer, got);
  }
}

}  // namespace vexb::blockhost
