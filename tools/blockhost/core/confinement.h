// What confines a worker process: the interface between the process layer,
// which starts and watches the worker, and the sandbox, which confines it.
#pragma once

#include <string>
#include <vector>

namespace vexb::blockhost {

// What confines a worker process (the sandbox, sandbox/sandbox.h): the
// process layer calls it as it starts the worker, while it waits for the
// worker, and as the worker ends.
class Confinement {
 public:
  virtual ~Confinement() = default;
  // The environment the worker gets, from the one it would get otherwise.
  virtual std::vector<std::string> Environment(std::vector<std::string> variables) const = 0;
#if defined(_WIN32)
  // The worker, created suspended: confined before it runs; false, with the
  // reason in `error`, and it is ended.
  virtual bool Adopt(void* process, std::string& error) = 0;
  // The token the worker runs with; null: this process's own.
  virtual void* Token() const = 0;
#else
  // In the child between fork and exec: async-signal-safe calls only; false
  // ends the child with status 127.
  virtual bool Enter() noexcept = 0;
  // In the parent, once the child exists; false, with the reason in
  // `error`, and it is ended.
  virtual bool Entered(int pid, std::string& error) = 0;
  // A descriptor to watch beside the worker's pipes, -1 for none.
  virtual int Watched() const = 0;
#endif
  // Takes what the watched descriptor (POSIX) or the confinement's queue
  // (Windows) holds, without waiting.
  virtual void Serve() = 0;
  // The worker ended: its status as waitpid gives it (the exit code on
  // Windows) and its peak resident memory in KiB (0 when unknown).
  virtual void Ended(int status, long peak_kib) = 0;
  // Ends every process the worker started, besides the worker itself.
  virtual void EndAll() = 0;
};

}  // namespace vexb::blockhost
