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

namespace vexb::blockhost {

using Clock = std::chrono::steady_clock;

// The supervisor's end: a running worker process.
class Process {
 public:
  // Starts this program in worker mode when `command` is empty, else
  // `command` as it is (a program and its arguments: blockhost of another
  // platform under its loader, with --worker; the loader preparing itself),
  // with `environment` (NAME=VALUE) set besides this process's own; null,
  // with the reason in `error`, when the platform cannot.
  static std::unique_ptr<Process> Start(const std::vector<std::string>& command,
                                        const std::vector<std::string>& environment, std::string& error);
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
  virtual std::string Ending(int& exit_status) = 0;

  // What the worker wrote on standard error since the last call.
  virtual std::string TakeOutput() = 0;
};

// What a worker printed, kept up to a limit between two takes; what goes
// past it is counted, not kept. Both platform halves keep output so.
class KeptOutput {
 public:
  void Add(const char* bytes, std::size_t size) {
    const std::size_t room = text_.size() < kKept ? kKept - text_.size() : 0;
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
  static constexpr std::size_t kKept = 64 * 1024;
  std::string text_;
  std::size_t dropped_ = 0;
};

// This program's own file; empty when it cannot be found.
std::string ProgramPath();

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
