// The supervisor's side of the workers: it sends requests, keeps the time,
// and names every way a request can end. It never loads a plug-in itself.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/loader.h"
#include "core/protocol.h"
#include "core/verdict.h"
#include "process/process.h"
#include "sandbox/sandbox.h"
#include "worker/worker.h"

namespace vexb::blockhost {

// Its implicit destructor ends a Message, whose own releases memory without
// throwing; the check cannot see that far.
struct Answer {  // NOLINT(bugprone-exception-escape)
  RequestEnd end = RequestEnd::kAnswered;
  // The answer, when there was one: the request's reply, read and found
  // whole, or the worker's refusal (`refusal`).
  Message value;
  std::optional<ErrorReply> refusal;
  std::string detail;  // otherwise how it ended: "died of signal 11 (Segmentation fault) during Calculate"
  std::string output;  // what the plug-in printed meanwhile
  // The call the worker told last (DoingNote), where it told its calls: on
  // an end without an answer, the call it was in.
  DoingNote doing;
  double seconds = 0;
  bool answered() const { return end == RequestEnd::kAnswered; }
  // The reply, once answered() and no refusal: read as such when it came,
  // so here it is only converted.
  template <class Reply>
  Reply Get() const {
    return value.get<Reply>();
  }
};

// Takes the lines of a trace (TraceRequest) as the worker sends them.
using TraceHandler = std::function<void(const std::string&)>;

struct WorkerOptions {
  bool in_process = false;  // no worker: requests answered in this process, for a debugger
  double timeout = 20;      // seconds a request may take
  // --worker-command: the workers' program and arguments for every plug-in;
  // empty: the worker of each plug-in's kind (loader.h).
  std::vector<std::string> command;
  SandboxOptions sandbox;  // what confines each worker
};

// The supervisor of a lane's worker: one worker process at a time, holding
// one plug-in: the one loaded last. A worker that ended, hung or was retired is replaced by a fresh one at the next
// request, which loads the plug-in again first. A lane goes on from plug-in
// to plug-in in the same worker while all is well and the next plug-in is
// of the same kind; one of another kind gets a worker of its kind.
class Supervisor {
 public:
  explicit Supervisor(WorkerOptions options);
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Loads `plugin`, in place of the one loaded before.
  Answer Load(const std::string& plugin);
  // Asks about the plug-in loaded last; `trace` takes the trace lines that
  // come before the answer. An answer that is not the request's reply nor a
  // refusal ends as kGarbled, naming the field at fault. `limit`, where
  // given, is the request's time limit in place of --timeout (not for a
  // load that comes first).
  template <class Request>
  Answer Ask(const Request& request, const TraceHandler& trace = {}, std::optional<double> limit = std::nullopt) {
    return AskAbout(Encode(request), trace, &Validate<typename Request::Reply>, limit);
  }
  // The time a request may take (--timeout).
  double Timeout() const { return options_.timeout; }
  // The worker may be unsound (a check failed in it): the next request goes
  // to a fresh one.
  void Retire();

  // What loads the plug-in loaded last, for the report: the worker's command
  // ("blockhost", "/usr/lib/wine/wine .../windows-32/blockhost.exe") and
  // the platform the worker said it is.
  const std::string& LoaderName() const { return loader_.name; }
  const std::string& WorkerPlatform() const { return platform_; }
  // What confined the workers, for the report: "on: ...", "off (--no-sandbox)".
  std::string SandboxName() const;
  // The workers' command, for a command line that repeats a request in one
  // process; empty: this program.
  const std::vector<std::string>& WorkerCommand() const { return loader_.command; }
  // Why the workers of the plug-in loaded last cannot start a second thread
  // of blockhost's own, or none when they can: found once per worker
  // command, in a worker of its own that holds no plug-in, so that a
  // platform that dies of it (32-bit wine under qemu-user) costs no
  // plug-in's worker and is not taken for the plug-in's fault.
  std::optional<std::string> ThreadsRefusal();

 private:
  // The answer to `question` about the workers of the plug-in loaded last,
  // found by `find` once per worker command (its loader and environment) in
  // this process, in workers of its own that hold no plug-in: the lane's
  // worker stays as it is. Lanes that need the same answer wait for it.
  std::optional<std::string> Once(const std::string& question, const std::function<std::optional<std::string>()>& find);
  // Why no worker of the plug-in loaded last can start, or none when one
  // can (loader.h, WhyNoWorker): found once per worker command, before its
  // first plug-in is loaded, so that a machine that cannot start one stops
  // every plug-in of that kind with the same reason and no check is tried.
  // The worker that answered is kept for the lane.
  std::optional<std::string> StartRefusal();
  // Throws ProtocolError when `value` is no Reply.
  template <class Reply>
  static void Validate(const Message& value) {
    Decode<Reply>(value, "answer");
  }
  using Validator = void (*)(const Message&);
  Answer AskAbout(const Message& request, const TraceHandler& trace, Validator validate, std::optional<double> limit);
  // Sends the request to the worker (or answers it in this process) and
  // names how it ended: answered, or the worker's end, which retires it.
  Answer Exchange(const Message& request, const TraceHandler& trace, Validator validate,
                  std::optional<double> limit = std::nullopt);
  // Reads what the worker sends up to its answer, taking its notes: the
  // answer, or the worker ended, timed out or garbled.
  void AwaitAnswer(const Message& request, const TraceHandler& trace, Validator validate, std::optional<double> limit,
                   Answer& answer);
  // The worker ended before it answered: how, and in which call, as it said.
  void NameEnding(const EndingNote& said, Answer& answer);
  // What the plug-in tried that the sandbox refused fails the request,
  // whatever its answer, and the worker with it.
  void RefuseWhatTheSandboxSaw(Answer& answer);
  // The worker of a request that was not answered: waited for and gone.
  void EndWorker(const Answer& answer);
  Answer StartWorker();

  WorkerOptions options_;
  Loader loader_;                     // of the plug-in wanted
  std::string platform_;              // as the worker said at its start
  std::unique_ptr<Sandbox> sandbox_;  // the worker's, outliving its process
  std::unique_ptr<Process> process_;
  std::unique_ptr<WorkerState> local_;  // with in_process
  std::string plugin_;                  // loaded in the worker, if it lives
  std::string wanted_;                  // the plug-in requests are about
  std::string chosen_for_;              // the plug-in loader_ was chosen for
};

}  // namespace vexb::blockhost
