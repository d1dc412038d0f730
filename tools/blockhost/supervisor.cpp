/*
 * Runs each request of a lane either in this process, on a WorkerState of its own, or in a worker
 * process it starts and talks to one JSON line at a time. Load records the wanted plug-in and
 * starts a worker if none runs. Ask loads it again in a fresh worker whenever the running one no
 * longer holds it. Exchange sends the request and reads lines until an answer, a timeout or the
 * worker's end. After any exchange without an answer the worker is dropped and plugin_ cleared,
 * which is what makes the next Ask reload.
 */
#include "supervisor.h"

#include <cmath>

namespace vexb::blockhost {
namespace {

// A worker's own start may take long where every new process is slow (the
// 32-bit Windows loader under emulation takes a minute); the plug-in's code
// does not run before the worker says it is ready.
constexpr double kStartSeconds = 600;

// The shortest text of a time, as "%g" gives it: 600 gives "600", 0.25 gives "0.25".
std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// The time point `seconds` from now, in whole microseconds: 1.5 gives now plus 1500000
// microseconds.
Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

}  // namespace

const char* EndingName(Ending ending) {
  switch (ending) {
    case Ending::kAnswered:
      return "answered";
    case Ending::kDied:
      return "died";
    case Ending::kExited:
      return "exited";
    case Ending::kTimeout:
      return "timeout";
    case Ending::kGarbled:
      return "unreadable";
    case Ending::kNoWorker:
      return "no-worker";
  }
  // Reached only for a number that names no Ending.
  return "";
}

Lane::Lane(WorkerOptions options) : options_(options) {
  // Only an in-process lane has local state; a worker lane keeps its state in the worker.
  if (options_.in_process) local_ = std::make_unique<WorkerState>();
}

Lane::~Lane() = default;

// wanted_ stays, so the next Ask starts a fresh worker and loads the plug-in again.
void Lane::Retire() {
  if (options_.in_process) return;
  process_.reset();
  plugin_.clear();
}

Answer Lane::StartWorker() {
  Answer answer;
  std::string error;
  process_ = Process::Start(options_.command, error);
  if (process_ == nullptr) {
    answer.ending = Ending::kNoWorker;
    answer.detail = "no worker process could be started: " + error;
    return answer;
  }
  std::string line;
  // Waits kStartSeconds, or the request timeout if that is longer; anything but a JSON object with
  // "ready" counts as a failed start.
  const Process::Read read = process_->ReadLine(line, After(std::max(kStartSeconds, options_.timeout)));
  const Json ready = read == Process::Read::kLine ? Json::parse(line, nullptr, false) : Json();
  if (!ready.is_object() || !ready.contains("ready")) {
    process_->Kill();
    int status = 0;
    answer.ending = Ending::kNoWorker;
    answer.detail = "the worker process did not start (" + process_->Ending(status) + ")";
    answer.output = process_->TakeOutput();
    process_.reset();
  }
  return answer;
}

Answer Lane::Load(const std::string& plugin) {
  wanted_ = plugin;
  if (!options_.in_process && process_ == nullptr) {
    Answer started = StartWorker();
    if (!started.answered()) return started;
  }
  Answer answer = Exchange({{"op", "load"}, {"plugin", plugin}}, {});
  // plugin_ names the plug-in the running worker holds, which Ask compares with wanted_.
  if (answer.answered() && answer.value.value("loaded", false)) plugin_ = plugin;
  return answer;
}

Answer Lane::Ask(const Json& request, const std::function<void(const Json&)>& message) {
  // They differ after Retire, or after an exchange that ended the worker and cleared plugin_.
  if (!options_.in_process && plugin_ != wanted_) {
    Answer load = Load(wanted_);
    if (!load.answered()) {
      load.detail = "loading it again in a fresh worker: " + load.detail;
      return load;
    }
    if (!load.value.value("loaded", false)) {
      load.ending = Ending::kNoWorker;
      load.detail = "it could not be loaded again in a fresh worker: " + load.value.value("error", "");
      return load;
    }
  }
  return Exchange(request, message);
}

Answer Lane::Exchange(const Json& request, const std::function<void(const Json&)>& message) {
  Answer answer;
  const Clock::time_point start = Clock::now();
  const auto finish = [&] {
    answer.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return answer;
  };
  if (options_.in_process) {
    answer.value = AnswerRequest(
        *local_, request, message ? message : [](const Json&) {});
    return finish();
  }

  // What the worker said of its end before it went.
  std::string during, died;
  bool aborted = false;  // the plug-in called abort(), where that ends the process with a status
  Clock::time_point deadline = After(options_.timeout);
  bool sent = process_->Send(OneLine(request));
  for (;;) {
    std::string line;
    // A failed Send reads as a closed worker, so it is classified below like any other end.
    const Process::Read read = sent ? process_->ReadLine(line, deadline) : Process::Read::kClosed;
    if (read == Process::Read::kLine) {
      const Json value = Json::parse(line, nullptr, false);
      if (!value.is_object()) {
        process_->Kill();
        answer.ending = Ending::kGarbled;
        answer.detail = "the worker sent nothing readable: '" + line.substr(0, 120) + "'";
        break;
      }
      if (value.contains("progress")) {
        // Each progress line grants a full new timeout, so a long request that keeps reporting
        // progress is not stopped.
        deadline = After(options_.timeout);
        continue;
      }
      if (value.contains("trace")) {
        if (message) message(value);
        continue;
      }
      // The worker's note of what it was doing and what killed it, kept for the detail in case it
      // then ends.
      if (value.contains("during")) {
        during = value.value("during", "");
        died = value.value("died", "");
        aborted = value.value("aborted", false);
        continue;
      }
      answer.value = value;
      break;
    }
    if (read == Process::Read::kTimeout) {
      process_->Kill();
      answer.ending = Ending::kTimeout;
      answer.detail = "did not finish within " + Seconds(options_.timeout) + " s; blockhost stopped it (--timeout)";
      break;
    }
    // The worker ended: the plug-in ended it.
    int status = -1;
    const std::string ending = process_->Ending(status);
    if (!died.empty()) {
      answer.ending = Ending::kDied;
      answer.detail = "died of " + died;
    } else if (status < 0) {
      answer.ending = Ending::kDied;
      answer.detail = ending;
    } else {
      answer.ending = Ending::kExited;
      answer.detail = ending;
      if (aborted) answer.detail += " (as abort() ends it)";
    }
    if (!during.empty()) answer.detail += " during " + during;
    break;
  }
  answer.output = process_->TakeOutput();
  if (!answer.answered()) {
    int status = 0;
    // Timeout and garbled ends killed the worker without collecting its status, so Ending collects
    // it here; the died and exited paths already did so above.
    if (answer.ending != Ending::kDied && answer.ending != Ending::kExited) process_->Ending(status);
    process_.reset();
    plugin_.clear();
  }
  return finish();
}

}  // namespace vexb::blockhost
