// Worker processes on POSIX: the program started again with fork and exec,
// three pipes, poll for the time, SIGKILL past it.
#include "process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace vexb::blockhost {

const char* volatile g_during = nullptr;

namespace {

extern "C" char** environ;

// The environment of a worker: this one, and for a worker of this program
// glibc's own heap checking (its debugging library preloaded, every check
// on, an abort at the first fault) where the library is installed and no
// sanitizer owns the heap. Another command (a loader, an emulator) gets the
// environment as it is. The
// library goes by its bare name, so that an emulator between this program
// and the worker (qemu-user, a program of the machine's own kind) preloads
// its own kind's copy and not this one.
std::vector<std::string> WorkerEnvironment(bool own) {
  std::vector<std::string> variables;
  for (char** v = environ; *v != nullptr; ++v) variables.emplace_back(*v);
  if (!own) return variables;
#if !defined(VEXB_SANITIZED)
#if defined(__x86_64__)
  const char* const folders[] = {"/lib/x86_64-linux-gnu/", "/usr/lib/x86_64-linux-gnu/"};
#elif defined(__i386__)
  const char* const folders[] = {"/lib/i386-linux-gnu/", "/usr/lib32/", "/usr/lib/i386-linux-gnu/"};
#else
  const char* const folders[] = {"/lib/", "/usr/lib/"};
#endif
  for (const char* folder : folders) {
    const std::string library = std::string(folder) + "libc_malloc_debug.so.0";
    if (access(library.c_str(), R_OK) != 0) continue;
    variables.push_back("LD_PRELOAD=libc_malloc_debug.so.0");
    variables.push_back("GLIBC_TUNABLES=glibc.malloc.check=3");
    variables.push_back("MALLOC_CHECK_=3");
    break;
  }
#endif
  return variables;
}

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, int in, int out, int err, std::size_t kept, Confinement* confinement)
      : pid_(pid), in_(in), out_(out), err_(err), output_(kept), confinement_(confinement) {}
  ~PosixProcess() override {
    if (pid_ > 0) {
      Kill();
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) close(fd);
  }

  bool Send(const std::string& line) override {
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = write(in_, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      written += std::size_t(n);
    }
    return true;
  }

  Read ReadLine(std::string& line, Clock::time_point deadline) override {
    for (;;) {
      const std::size_t end = answers_.find('\n');
      if (end != std::string::npos) {
        line = answers_.substr(0, end);
        answers_.erase(0, end + 1);
        return Read::kLine;
      }
      if (out_ < 0) {
        Drain(err_);
        return Read::kClosed;
      }
      if (Pump(deadline, 1000) < 0) return Read::kTimeout;
    }
  }

  // No more standard input: the process reads its end.
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // Reads standard output and error until the process has closed both, or
  // has ended and they hold nothing more (a process it started may keep
  // them open); false when `deadline` passes first.
  bool ReadToEnd(Clock::time_point deadline) {
    while (out_ >= 0 || err_ >= 0) {
      siginfo_t info = {};
      const bool ended = waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
      const int ready = Pump(deadline, ended ? 0 : 100);
      if (ready < 0) return false;
      if (ended && ready == 0) break;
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
    if (pid_ > 0) kill(pid_, SIGKILL);
    if (confinement_ != nullptr) confinement_->EndAll();
  }

  std::string HowItEnded(int& exit_status) override {
    exit_status = -1;
    if (pid_ <= 0) return "ended";
    int status = 0;
    rusage usage = {};
    // A confined worker may wait for its confinement's answer on its way
    // out: the answer is given while it is waited for.
    for (pid_t ended = 0; ended != pid_;) {
      ended = wait4(pid_, &status, confinement_ != nullptr ? WNOHANG : 0, &usage);
      if (ended < 0 && errno != EINTR) break;
      if (ended == 0) {
        pollfd watched = {confinement_->Watched(), POLLIN, 0};
        if (poll(&watched, 1, 50) > 0) confinement_->Serve();
      }
    }
    pid_ = -1;
    if (confinement_ != nullptr) confinement_->Ended(status, usage.ru_maxrss);
    Drain(err_);
    if (WIFSIGNALED(status)) {
      const int signal = WTERMSIG(status);
      return "died of signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    exit_status = WEXITSTATUS(status);
    return "ended the process itself with status " + std::to_string(exit_status);
  }

  std::string TakeOutput() override {
    Drain(err_);
    return output_.Take();
  }

 private:
  // Reads what is there; false at the end of the pipe.
  static bool Append(int fd, std::string& to) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    to.append(buffer, std::size_t(n));
    return true;
  }

  // Waits up to `wait_ms`, and never past `deadline`, for either pipe, and
  // keeps what comes; how many pipes had something (or came to their end),
  // -1 once `deadline` has passed.
  int Pump(Clock::time_point deadline, int wait_ms) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -1;
    // A closed pipe's -1 is passed over; so is the confinement's, where there
    // is none.
    pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {confinement_ ? confinement_->Watched() : -1, POLLIN, 0}};
    int ready = poll(fds, 3, int(std::min<long long>(left, wait_ms)));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready > 0 && fds[2].revents != 0) {
      confinement_->Serve();
      --ready;
    }
    if (ready <= 0) return 0;
    if (fds[1].revents != 0) Drain(err_);
    if (fds[0].revents != 0 && !Append(out_, answers_)) {
      close(out_);
      out_ = -1;
    }
    return ready;
  }

  // Takes in whatever the worker printed, without waiting.
  void Drain(int& fd) {
    while (fd >= 0) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return;
      std::string chunk;
      if (!Append(fd, chunk)) {
        close(fd);
        fd = -1;
        return;
      }
      output_.Add(chunk.data(), chunk.size());
    }
  }

  pid_t pid_;
  int in_, out_, err_;
  std::string answers_;
  KeptOutput output_;
  Confinement* confinement_;
};

bool MakePipe(int ends[2]) { return pipe2(ends, O_CLOEXEC) == 0; }

int g_answers = -1;  // the worker's real standard output

// The crash report: what the worker was doing, then the default action of
// the signal, which ends the process as the supervisor then sees it. The
// handler realigns its stack: an emulator may deliver a signal on a stack
// aligned to less than the compiler assumes.
#if defined(__i386__)
__attribute__((force_align_arg_pointer))
#endif
void OnFatalSignal(int signal) {
  const char* during = g_during;
  if (during != nullptr) {
    char text[256] = "{\"during\":\"";
    std::strncat(text, during, 200);
    std::strcat(text, "\"}\n");
    WriteAnswer(text, std::strlen(text));
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
}

bool g_leaving = false;
void OnExit() {
  const char* during = g_during;
  if (g_leaving || during == nullptr) return;
  char text[256] = "{\"exited\":true,\"during\":\"";
  std::strncat(text, during, 200);
  std::strcat(text, "\"}\n");
  WriteAnswer(text, std::strlen(text));
}

// Starts `words` (a program, looked for on PATH when it names no folder,
// and its arguments) with `environment`, in `folder` unless it is empty, its
// three standard streams piped to this process, which keeps up to `kept`
// bytes of its standard error, confined by `confinement` where given; null,
// with the reason in `error`, when it cannot.
std::unique_ptr<PosixProcess> Spawn(std::vector<std::string> words, std::vector<std::string> environment,
                                    const std::string& folder, std::size_t kept, std::string& error,
                                    Confinement* confinement = nullptr) {
  int in[2], out[2], err[2];
  if (!MakePipe(in)) {
    error = std::string("no pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (!MakePipe(out) || !MakePipe(err)) {
    error = std::string("no pipe: ") + std::strerror(errno);
    close(in[0]);
    close(in[1]);
    return nullptr;
  }
  // Everything the child needs is made before fork: after it, in a program
  // with threads, only async-signal-safe calls are allowed.
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    // A worker that a plug-in crashes leaves no core file behind.
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (confinement != nullptr && !confinement->Enter()) _exit(127);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    // A program named without a folder is looked for on PATH.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    error = std::string("no child process: ") + std::strerror(errno);
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    return nullptr;
  }
  // A worker that has ended must not end the supervisor through a write to
  // its pipe.
  signal(SIGPIPE, SIG_IGN);
  auto process = std::make_unique<PosixProcess>(pid, in[1], out[0], err[0], kept, confinement);
  if (confinement != nullptr && !confinement->Entered(pid, error)) return nullptr;
  return process;
}

}  // namespace

std::string ProgramPath() {
  char path[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

void PauseBriefly() { usleep(1000); }

std::unique_ptr<Process> Process::Start(const std::vector<std::string>& command,
                                        const std::vector<std::string>& environment, std::string& error,
                                        Confinement* confinement) {
  std::vector<std::string> words = WorkerWords(command, error);
  if (words.empty()) return nullptr;
  std::vector<std::string> variables = WithVariables(WorkerEnvironment(command.empty()), environment);
  if (confinement != nullptr) variables = confinement->Environment(std::move(variables));
  return Spawn(std::move(words), std::move(variables), "", KeptOutput::kWorker, error, confinement);
}

ProgramRun RunProgram(const std::vector<std::string>& command, const ProgramOptions& options) {
  ProgramRun run;
  if (command.empty()) {
    run.error = "no program to run";
    return run;
  }
  std::unique_ptr<PosixProcess> process = Spawn(command, WithVariables(WorkerEnvironment(false), options.environment),
                                                options.folder, std::string().max_size(), run.error);
  if (process != nullptr) Collect(*process, options.time_limit, run);
  return run;
}

void BecomeWorker() {
  g_answers = fcntl(1, F_DUPFD_CLOEXEC, 3);
  dup2(2, 1);
  // The default actions, whatever handlers the program has (a sanitizer's
  // would turn a crash into an ordinary exit), behind a report of the call
  // the plug-in was in.
  struct sigaction action = {};
  action.sa_handler = OnFatalSignal;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigaction(signal, &action, nullptr);
  std::atexit(OnExit);
}

void WriteAnswer(const char* text, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(g_answers, text + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += std::size_t(n);
  }
}

bool ReadRequest(std::string& line) {
  static std::string pending;
  for (;;) {
    const std::size_t end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      g_leaving = true;
      return false;
    }
    pending.append(buffer, std::size_t(n));
  }
}

}  // namespace vexb::blockhost
