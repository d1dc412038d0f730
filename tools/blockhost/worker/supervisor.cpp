#include "worker/supervisor.h"

#include <cmath>
#include <filesystem>
#include <map>

#include "core/text.h"
#include "wine/prefix.h"
#include "worker/loader.h"

namespace vexb::blockhost {
namespace {

// A worker's own start may take long where every new process is slow (the
// 32-bit Windows loader under emulation takes seconds, and a minute with
// qemu's whole address space reserved); the plug-in's code
// does not run before the worker says it is ready.
constexpr double kStartSeconds = 600;

Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
}

// Reads an answer as the request's reply or as the worker's refusal; one
// that is neither ends as kGarbled and says why. False then.
bool Judge(Answer& answer, void (*validate)(const Message&)) {
  try {
    validate(answer.value);
    return true;
  } catch (const ProtocolError& not_the_reply) {
    try {
      answer.refusal = Decode<ErrorReply>(answer.value, "answer");
      return true;
    } catch (const ProtocolError&) {
      answer.end = RequestEnd::kGarbled;
      answer.detail = std::string("the worker's answer does not keep the protocol: ") + not_the_reply.what();
      return false;
    }
  }
}

// What an exchange keeps while the worker works: its time limit, which a
// progress note starts again, and what the worker said of its end before
// it went.
struct Waiting {
  double seconds = 0;
  Clock::time_point deadline;
  EndingNote said;
};

// Takes a note that the worker sent before its answer: a check of many runs
// goes on (its time limit starts again), the call it is about to make, a
// line of the trace, or what it knows of its end; false for a note whose
// fields are not of their kinds, as unreadable as no object at all.
bool TakeNote(Note note, const Message& value, const TraceHandler& trace, Waiting& waiting, Answer& answer) {
  try {
    switch (note) {
      case Note::kProgress:
        waiting.deadline = After(waiting.seconds);
        return true;
      case Note::kDoing:
        answer.doing = value.get<DoingNote>();
        return true;
      case Note::kTrace: {
        const TraceNote traced = value.get<TraceNote>();
        if (trace) trace(traced.trace);
        return true;
      }
      case Note::kEnding:
        waiting.said = value.get<EndingNote>();
        return true;
    }
  } catch (const nlohmann::json::exception&) {
  }
  return false;
}

}  // namespace

Supervisor::Supervisor(WorkerOptions options) : options_(std::move(options)) {
  if (options_.in_process) local_ = std::make_unique<WorkerState>();
}

Supervisor::~Supervisor() = default;

void Supervisor::Retire() {
  if (options_.in_process) return;
  process_.reset();
  sandbox_.reset();
  plugin_.clear();
}

std::string Supervisor::SandboxName() const {
  return options_.in_process ? "off (--in-process): the plug-in ran in blockhost's own process"
                             : SandboxDescription(options_.sandbox);
}

Answer Supervisor::StartWorker() {
  Answer answer;
  const double seconds = std::max(kStartSeconds, options_.timeout);
  std::string error = PrepareLoader(loader_, seconds);
  std::vector<std::string> command = loader_.command;
  if (!command.empty()) command.push_back("--worker");
  // The worker's confinement, set up once for all its requests.
  if (error.empty()) sandbox_ = Sandbox::ForWorker(options_.sandbox, loader_, wanted_, error);
  if (error.empty()) process_ = Process::Start(command, loader_.environment, error, sandbox_.get());
  if (process_ == nullptr) {
    answer.end = RequestEnd::kNoWorker;
    answer.detail = "no worker process could be started: " + error;
    return answer;
  }
  std::string line;
  const Process::Read read = process_->ReadLine(line, After(seconds));
  const Message ready = read == Process::Read::kLine ? Message::parse(line, nullptr, false) : Message();
  if (!ready.is_object() || !ready.contains("ready")) {
    process_->Kill();
    int status = 0;
    const std::string ending = process_->HowItEnded(status);
    answer.end = RequestEnd::kNoWorker;
    // The shell's status for a program it cannot find or run.
    answer.detail = status == 127 && !command.empty() ? command.front() + ": command not found"
                                                      : "the worker process did not start (" + ending + ")";
    answer.output = process_->TakeOutput();
    process_.reset();
    sandbox_.reset();
    return answer;
  }
  // From here on the plug-in may run: the sandbox refuses what it sees.
  if (sandbox_ != nullptr) sandbox_->Ready();
  // What came before the worker was ready is the loader's own (wine making
  // its prefix, say), never the plug-in's.
  process_->TakeOutput();
  platform_ = ready.value("platform", loader_.platform);
  return answer;
}

std::optional<std::string> Supervisor::Once(const std::string& question,
                                            const std::function<std::optional<std::string>()>& find) {
  static SpinLock lock;
  static std::map<std::string, std::optional<std::string>> found;
  std::string key = question + " " + loader_.name;
  for (const std::string& variable : loader_.environment) key += " " + variable;
  // Held while the question is asked: lanes that need the same answer wait
  // for it rather than start a worker each.
  SpinLock::Hold hold(lock);
  if (const auto known = found.find(key); known != found.end()) return known->second;
  // Fresh workers for the question alone; the plug-in's stays as it is.
  std::unique_ptr<Sandbox> kept_sandbox = std::move(sandbox_);
  std::unique_ptr<Process> kept = std::move(process_);
  const std::string loaded = plugin_;
  std::optional<std::string> answer = find();
  process_ = std::move(kept);
  sandbox_ = std::move(kept_sandbox);
  plugin_ = loaded;
  return found.emplace(key, std::move(answer)).first->second;
}

std::optional<std::string> Supervisor::ThreadsRefusal() {
  if (options_.in_process) return std::nullopt;
  return Once("threads", [&]() -> std::optional<std::string> {
    Answer answer = StartWorker();
    if (answer.answered()) answer = Exchange(Encode(ThreadRequest{}), {}, &Validate<ThreadReply>);
    if (answer.answered() && !answer.refusal && answer.Get<ThreadReply>().thread) return std::nullopt;
    return "this platform cannot start a second thread in blockhost's own worker (" + loader_.name + " " +
           (!answer.answered() ? answer.detail
            : answer.refusal   ? answer.refusal->error
                               : "answered no") +
           "), so no plug-in can be held to threads here";
  });
}

std::optional<std::string> Supervisor::StartRefusal() {
  if (options_.in_process) return std::nullopt;
  std::unique_ptr<Sandbox> started_sandbox;
  std::unique_ptr<Process> started;
  std::optional<std::string> refusal = Once("start", [&]() -> std::optional<std::string> {
    std::string why =
        WhyNoWorker(loader_, std::max(kStartSeconds, options_.timeout), [&]() -> std::optional<StartFailure> {
          const Answer answer = StartWorker();
          if (!answer.answered()) return StartFailure{answer.detail, answer.output};
          started = std::move(process_);
          started_sandbox = std::move(sandbox_);
          return std::nullopt;
        });
    return why.empty() ? std::nullopt : std::optional<std::string>(std::move(why));
  });
  if (process_ == nullptr) {
    process_ = std::move(started);
    sandbox_ = std::move(started_sandbox);
  }
  return refusal;
}

Answer Supervisor::Load(const std::string& plugin) {
  wanted_ = plugin;
  if (chosen_for_ != plugin) {
    Loader loader = ChooseLoader(plugin, options_);
    if (loader.refusal) {
      Answer answer;
      if (loader.refusal->status() == kNoWorker) {
        answer.end = RequestEnd::kNoWorker;
        answer.detail = loader.refusal->what();
      } else {
        answer.value = LoadReply{false, loader.refusal->status(), loader.refusal->what(), std::nullopt, true};
      }
      return answer;
    }
    // A plug-in of another kind than the worker's gets a worker of its kind,
    // and one in a folder its worker cannot read a worker that can.
    if (loader.command != loader_.command || loader.environment != loader_.environment ||
        (sandbox_ != nullptr && !sandbox_->Reads(plugin)))
      Retire();
    loader_ = std::move(loader);
    chosen_for_ = plugin;
    if (options_.in_process) platform_ = loader_.platform;
  }
  if (!options_.in_process && process_ == nullptr) {
    if (const std::optional<std::string> refusal = StartRefusal()) {
      Answer answer;
      answer.end = RequestEnd::kNoWorker;
      answer.detail = plugin + ": " + *refusal;
      return answer;
    }
  }
  if (!options_.in_process && process_ == nullptr) {
    Answer started = StartWorker();
    if (!started.answered()) return started;
  }
  // The worker loads the file by its whole path: one under wine need not
  // see this program's folder as its own (a confined one cannot read it).
  std::error_code unknown;
  const std::filesystem::path whole = std::filesystem::absolute(plugin, unknown);
  Answer answer = Exchange(Encode(LoadRequest{plugin, unknown ? plugin : whole.string()}), {}, &Validate<LoadReply>);
  if (answer.answered() && !answer.refusal && answer.Get<LoadReply>().loaded) plugin_ = plugin;
  return answer;
}

Answer Supervisor::AskAbout(const Message& request, const TraceHandler& trace, Validator validate,
                            std::optional<double> limit) {
  if (!options_.in_process && plugin_ != wanted_) {
    Answer load = Load(wanted_);
    if (!load.answered()) {
      load.detail = "loading it again in a fresh worker: " + load.detail;
      return load;
    }
    const LoadReply loaded = load.refusal
                                 ? LoadReply{false, load.refusal->status, load.refusal->error, std::nullopt, false}
                                 : load.Get<LoadReply>();
    if (!loaded.loaded) {
      load.end = RequestEnd::kNoWorker;
      load.detail = "it could not be loaded again in a fresh worker: " + loaded.error;
      return load;
    }
  }
  return Exchange(request, trace, validate, limit);
}

Answer Supervisor::Exchange(const Message& request, const TraceHandler& trace, Validator validate,
                            std::optional<double> limit) {
  const Clock::time_point start = Clock::now();
  Answer answer;
  if (options_.in_process) {
    answer.value = AnswerRequest(*local_, request, [&trace](const Message& note) {
      if (trace && NoteOf(note) == Note::kTrace) trace(note.get<TraceNote>().trace);
    });
    Judge(answer, validate);
  } else {
    AwaitAnswer(request, trace, validate, limit, answer);
    // The call it was in, where it told its calls.
    if (!answer.answered() && !answer.doing.doing.empty()) answer.detail += ", in " + answer.doing.doing;
    answer.output = process_->TakeOutput();
    RefuseWhatTheSandboxSaw(answer);
    if (!answer.answered()) EndWorker(answer);
  }
  answer.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return answer;
}

void Supervisor::AwaitAnswer(const Message& request, const TraceHandler& trace, Validator validate,
                             std::optional<double> limit, Answer& answer) {
  Waiting waiting;
  waiting.seconds = limit.value_or(options_.timeout);
  waiting.deadline = After(waiting.seconds);
  const bool sent = process_->Send(OneLine(request));
  for (;;) {
    std::string line;
    const Process::Read read = sent ? process_->ReadLine(line, waiting.deadline) : Process::Read::kClosed;
    if (read == Process::Read::kTimeout) {
      process_->Kill();
      answer.end = RequestEnd::kTimeout;
      answer.detail = "did not finish within " + Seconds(waiting.seconds) + " s; blockhost stopped it" +
                      (limit ? "" : " (--timeout)");
      return;
    }
    // The worker ended: the plug-in ended it.
    if (read == Process::Read::kClosed) {
      NameEnding(waiting.said, answer);
      return;
    }
    const Message value = Message::parse(line, nullptr, false);
    const std::optional<Note> note = value.is_object() ? NoteOf(value) : std::nullopt;
    if (note && TakeNote(*note, value, trace, waiting, answer)) continue;
    if (!value.is_object() || note) {
      process_->Kill();
      answer.end = RequestEnd::kGarbled;
      answer.detail = "the worker sent nothing readable: '" + line.substr(0, 120) + "'";
      return;
    }
    answer.value = value;
    if (!Judge(answer, validate)) process_->Kill();
    return;
  }
}

void Supervisor::NameEnding(const EndingNote& said, Answer& answer) {
  int status = -1;
  const std::string ending = process_->HowItEnded(status);
  if (!said.died.empty()) {
    answer.end = RequestEnd::kDied;
    answer.detail = "died of " + said.died;
  } else if (status < 0) {
    answer.end = RequestEnd::kDied;
    answer.detail = ending;
  } else {
    answer.end = RequestEnd::kExited;
    answer.detail = ending;
    // The plug-in called abort(), where that ends the process with a status.
    if (said.aborted) answer.detail += " (as abort() ends it)";
  }
  if (!said.during.empty()) answer.detail += " during " + said.during;
}

void Supervisor::RefuseWhatTheSandboxSaw(Answer& answer) {
  const std::string seen = sandbox_ != nullptr ? sandbox_->TakeSeen() : "";
  if (seen.empty()) return;
  if (answer.answered()) process_->Kill();
  answer.detail = seen + (answer.answered() ? "" : "; it then " + answer.detail);
  answer.end = RequestEnd::kSandbox;
  answer.value = Message();
  answer.refusal.reset();
}

void Supervisor::EndWorker(const Answer& answer) {
  int status = 0;
  if (answer.end != RequestEnd::kDied && answer.end != RequestEnd::kExited) process_->HowItEnded(status);
  process_.reset();
  sandbox_.reset();
  plugin_.clear();
}

}  // namespace vexb::blockhost
