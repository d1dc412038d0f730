// The two ends of a worker process, whose platform halves live in
// process_posix.cpp and process_win.cpp.
//
// A worker is this program started again in worker mode. Its standard input
// carries requests, one JSON text a line; its standard output carries the
// answers, one a line; its standard error, which the worker also makes its C
// runtime's standard output before it loads anything, is what the plug-in
// printed. So nothing a plug-in prints can be mistaken for an answer, and the
// supervisor, which never loads a plug-in, keeps the time and sees every way
// the process ends.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/confinement.h"

namespace vexb::blockhost {

// The supervisor's end: a running worker process.
class Process {
 public:
  // Starts this program in worker mode when `command` is empty, else
  // `command` as it is (a program and its arguments: blockhost of another
  // platform under its loader, with --worker; the loader preparing itself),
  // with `environment` (NAME=VALUE) set besides this process's own, and
  // confined by `confinement` when given (which must outlive the process);
  // null, with the reason in `error`, when the platform cannot.
  static std::unique_ptr<Process> Start(const std::vector<std::string>& command,
                                        const std::vector<std::string>& environment, std::string& error,
                                        Confinement* confinement = nullptr);
  virtual ~Process() = default;

  // Sends one request line; false when the worker no longer reads.
  virtual bool Send(const std::string& line) = 0;

  enum class Read { kLine, kClosed, kTimeout };
  // Waits until the worker has written a whole answer line (kLine, the line
  // without its end in `line`), has closed its output (kClosed: it ended), or
  // `deadline` has passed (kTimeout). Standard error is collected meanwhile.
  virtual Read ReadLine(std::string& line, Clock::time_point deadline) = 0;

  // Ends the worker at once; nothing it does can stop this.
  virtual void Kill() = 0;

  // After kClosed or Kill: waits for the process and says how it ended:
  // "died of signal 11 (Segmentation fault)", "ended the process itself with
  // status 3"; `exit_status` is the status when it exited, -1 otherwise.
  virtual std::string HowItEnded(int& exit_status) = 0;

  // What the worker wrote on standard error since the last call.
  virtual std::string TakeOutput() = 0;
};

// What a worker printed, kept up to a limit between two takes; what goes
// past it is counted, not kept. Both platform halves keep output so.
class KeptOutput {
 public:
  static constexpr std::size_t kWorker = std::size_t{64} * 1024;  // a worker's limit
  explicit KeptOutput(std::size_t kept = kWorker) : kept_(kept) {}
  void Add(const char* bytes, std::size_t size) {
    const std::size_t room = text_.size() < kept_ ? kept_ - text_.size() : 0;
    text_.append(bytes, std::min(room, size));
    dropped_ += size - std::min(room, size);
  }
  std::string Take() {
    std::string text;
    text.swap(text_);
    if (dropped_ > 0) text += "\n[" + std::to_string(dropped_) + " more bytes not kept]";
    dropped_ = 0;
    return text;
  }

 private:
  std::size_t kept_;
  std::string text_;
  std::size_t dropped_ = 0;
};

// This program's own file; empty when it cannot be found.
std::string ProgramPath();

// The words that start a worker: `command` as it is, or this program in
// worker mode; empty, with the reason in `error`, when this program's own
// file cannot be found.
std::vector<std::string> WorkerWords(const std::vector<std::string>& command, std::string& error);

// Gives the processor to others for a moment.
void PauseBriefly();

// A lock that needs no thread support from the C++ runtime (the 32-bit
// Windows build has none); a thread that waits long pauses between tries.
class SpinLock {
 public:
  void lock() {
    for (unsigned tries = 0; flag_.test_and_set(std::memory_order_acquire); ++tries)
      if (tries > 100) PauseBriefly();
  }
  void unlock() { flag_.clear(std::memory_order_release); }

  // Holds the lock while it lives.
  class Hold {
   public:
    explicit Hold(SpinLock& lock) : lock_(lock) { lock_.lock(); }
    ~Hold() { lock_.unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    SpinLock& lock_;
  };

 private:
  std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
};

// What RunProgram gives a program besides its arguments.
struct ProgramOptions {
  // Variables added to this process's environment, "NAME=value" each; one
  // that names a variable already there takes its place.
  std::vector<std::string> environment;
  // The folder it starts in; this process's own when empty.
  std::string folder;
  // How long it may take; past that it is ended (Process::Kill).
  Clock::duration time_limit = std::chrono::minutes(5);
};

// How a program ran: all it wrote and how it ended.
struct ProgramRun {
  std::string out;  // standard output, every byte
  std::string err;  // standard error, every byte
  // In Process::HowItEnded's words: "ended the process itself with status 3",
  // "died of signal 6 (Aborted)", "died of exception 0xC0000005".
  std::string ending;
  int exit_status = -1;    // the status when it ended itself, -1 otherwise
  bool timed_out = false;  // it was ended at the time limit
  std::string error;       // why it did not start; empty when it did
};

// Runs `command` (a program, looked for on PATH when it names no folder, and
// its arguments, as they are: no --worker added) with nothing on standard
// input and waits for its end. A program that cannot be started once the
// child process exists ends it with status 127, as a shell says so. Name the
// program by its full path when `options.folder` is given.
ProgramRun RunProgram(const std::vector<std::string>& command, const ProgramOptions& options = {});

// RunProgram's part that both platform halves share: feeds `process` (a
// platform's process, just started) nothing, reads all it writes, ends it
// at the time limit, and says how it ended.
template <class Started>
void Collect(Started& process, Clock::duration time_limit, ProgramRun& run) {
  process.CloseInput();
  run.timed_out = !process.ReadToEnd(Clock::now() + time_limit);
  if (run.timed_out) process.Kill();
  run.ending = process.HowItEnded(run.exit_status);
  run.out = process.TakeRest();
  run.err = process.TakeOutput();
}

// The words of a command line, split at blanks; a quote character of
// `quotes` keeps what stands up to the same character again in one word, as
// it is (no escapes); a word may join quoted and bare parts.
std::vector<std::string> SplitWords(const std::string& line, const char* quotes);

// `variables` ("NAME=value" each) with each of `added` in the place of the
// one of its name, or after them all; names compared as the platform does.
std::vector<std::string> WithVariables(std::vector<std::string> variables, const std::vector<std::string>& added);

// The worker's end, called once at its start: makes the C runtime's standard
// output the same as standard error, keeps the real standard output for the
// answers, switches on the C library's heap checking where it can be, and
// arms the reports of a crash on any thread and of an exit.
void BecomeWorker();
// Writes one answer line, in one piece; usable from a crash handler.
void WriteAnswer(const char* text, std::size_t size);
// Reads one request line from standard input; false at its end.
bool ReadRequest(std::string& line);

// What the worker is doing in the plug-in, for the report of a crash or an
// exit that comes from it ("Calculate", "the load"); null outside of it.
// Set by the worker before every call into the plug-in.
extern const char* volatile g_during;
struct During {
  explicit During(const char* what) { g_during = what; }
  ~During() { g_during = nullptr; }
};

}  // namespace vexb::blockhost
