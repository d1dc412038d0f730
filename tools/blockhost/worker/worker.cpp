/*
 * Answers the supervisor's requests inside a worker process. WorkerMain sends one ready line with
 * the version and platform, then reads requests a line at a time and writes exactly one answer
 * line for each. AnswerRequest decodes the op and carries it out against the single plug-in held
 * in WorkerState, turning every error into an ErrorReply. Notes (the call about to be made,
 * progress, trace lines) go out through the same send before the answer. Load, thread and trace
 * need no plug-in; every other op is refused until one is loaded.
 */
#include "worker/worker.h"

#include <bit>
#include <optional>

#include "checks/checks.h"
#include "checks/steps.h"
#include "core/platform.h"
#include "fuzz/run.h"
#include "plugin/calls.h"
#include "plugin/signature.h"
#include "process/process.h"

namespace vexb::blockhost {
namespace {

// The answer to a request that could not be carried out: the error's words and
// status, as the command would have ended with them.
Message Refusal(const Error& error) { return ErrorReply{error.what(), error.status()}; }

// Every call into the plug-in told to the supervisor before it is made.
CallTeller Teller(const MessageHandler& send) {
  // Captures `send` by reference, so the handler must outlive every TellCalls built from this
  // teller; each lives only within its request here.
  return [&send](const std::string& doing, int step) { send(DoingNote{doing, step}); };
}

LoadReply Load(WorkerState& state, const LoadRequest& request) {
  // Closed first: a load that fails never leaves the previously loaded plug-in answering the
  // following requests.
  state.plugin.library.Close();
  try {
    Load(state.plugin, request.plugin, request.whole);
  } catch (const Error& error) {
    LoadReply reply{false, error.status(), error.what(), std::nullopt, false};
    // Loaded, but no plug-in: what its binding did is still told.
    if (state.plugin.library.loaded()) reply.binding = Binding{false, 0, 0, DescribeBinding(state.plugin)};
    return reply;
  }
  const LoadedPlugin& plugin = state.plugin;
  // A successful load: status 0, no error, and the binding with its completeness, huge and
  // incompatible figures.
  return {true, 0, "",
          Binding{BindingComplete(plugin), plugin.binding.huge, plugin.binding.incompatible, DescribeBinding(plugin)},
          false};
}

CheckReply RunCheck(WorkerState& state, const CheckRequest& request, const MessageHandler& send) {
  const Check* check = FindCheck(request.name);
  if (check == nullptr) throw Error(kUsage, "no check " + request.name);
  // The callback sends a ProgressNote; the supervisor restarts its time limit at each one, so a
  // long check outlives --timeout as long as it keeps reporting.
  CheckContext context{
      state.plugin, request.signature, request.given, request.revision, request.references, request.variables, [&send] {
        send(ProgressNote{});
      }};
  // Held for the whole check, so every call into the plug-in is told first and a crash can be
  // named by that call.
  const TellCalls telling(Teller(send), request.variables);
  const Verdict verdict = check->run(context);
  return {verdict.result, verdict.detail};
}

RunReply RunPlugin(WorkerState& state, const RunRequest& request, const MessageHandler& send) {
  const TellCalls telling(Teller(send), request.variables);
  host::HostBlock block(request.signature);
  RunPlan plan;
  // Doubles travel as their 64-bit patterns so NaN payloads and negative zero survive exactly:
  // bits 0x3FF0000000000000 become 1.0.
  for (const auto& [k, bits] : request.sets) plan.sets.emplace_back(k, std::bit_cast<double>(bits));
  // Inputs are set only when columns or rows came; otherwise the plan keeps its default.
  if (!request.columns.empty() || !request.rows.empty()) {
    StepInputs inputs;
    inputs.columns = request.columns;
    for (const auto& row : request.rows) {
      std::vector<std::optional<double>>& cells = inputs.rows.emplace_back();
      for (const std::optional<std::uint64_t>& cell : row)
        cells.push_back(cell ? std::optional<double>(std::bit_cast<double>(*cell)) : std::nullopt);
    }
    plan.inputs = std::move(inputs);
  }
  plan.steps = request.steps;
  RunReply reply;
  const std::vector<StepValues> steps = RunSteps(state.plugin, block, plan, reply.notes, reply.stray);
  for (const StepValues& values : steps) {
    std::vector<std::uint64_t>& row = reply.steps.emplace_back();
    // Results go back as bit patterns, the same way they came.
    for (double value : values) row.push_back(std::bit_cast<std::uint64_t>(value));
  }
  return reply;
}

FuzzReply Fuzz(WorkerState& state, const FuzzRequest& request, const MessageHandler& send) {
  // Every run starts from the plug-in's state right after its load: a run's
  // verdict depends on its seed alone, not on the runs before it.
  const FuzzPlan plan{request.seed, request.blocks, request.calls, request.variables};
  std::optional<TellCalls> telling;
  // Calls are told only when the request asks for it.
  if (request.tell) telling.emplace(Teller(send), request.variables);
  std::uint64_t played = 0;
  const FuzzFinding found = PlayRuns(state.plugin, request.signature, request.revision, plan, request.runs,
                                     request.keep, played, [&send] { send(ProgressNote{}); });
  return {played, found.rule, found.detail, found.step};
}

}  // namespace

Message AnswerRequest(WorkerState& state, const Message& request, const MessageHandler& send) {
  try {
    const Op op = RequestOp(request);
    switch (op) {
      case Op::kLoad:
        return Load(state, DecodeRequest<LoadRequest>(request));
      case Op::kThread:
        // Whether this platform lets blockhost's own code start the threads
        // that the threads check starts, asked of a worker that holds no
        // plug-in: where it cannot, the process may die or hang of it.
        DecodeRequest<ThreadRequest>(request);
        StartTheCheckThreads();
        // Reached only when the threads started; where they cannot, the supervisor sees the
        // process die or hang instead of this reply.
        return ThreadReply{true};
      case Op::kTrace:
        DecodeRequest<TraceRequest>(request);
        // `send` is copied into the handler because trace lines keep coming after this request has
        // been answered.
        TraceCallsTo([send](const std::string& text) { send(TraceNote{text}); });
        return TraceReply{true};
      default:
        break;
    }
    if (!state.plugin.library.loaded()) return Refusal(Error(kUsage, "no plug-in loaded"));
    switch (op) {
      case Op::kSignature:
        return SignatureReply{ResolveSignature(state.plugin, DecodeRequest<SignatureRequest>(request).given)};
      case Op::kRevision: {
        unsigned flag = 0;
        const int revision = RevisionByFlag(state.plugin, DecodeRequest<RevisionRequest>(request).signature, flag);
        return RevisionReply{revision, flag};
      }
      case Op::kCheck:
        return RunCheck(state, DecodeRequest<CheckRequest>(request), send);
      case Op::kRun:
        return RunPlugin(state, DecodeRequest<RunRequest>(request), send);
      case Op::kFuzz:
        return Fuzz(state, DecodeRequest<FuzzRequest>(request), send);
      // Only for an op that neither switch handles.
      default:
        return Refusal(Error(kUsage, std::string("request '") + OpName(op) + "' out of place"));
    }
  } catch (const ProtocolError& error) {
    return Refusal(Error(kUsage, std::string("malformed request: ") + error.what()));
  } catch (const Error& error) {
    return Refusal(error);
  } catch (const nlohmann::json::exception& error) {
    return Refusal(Error(kUsage, std::string("malformed request: ") + error.what()));
  }
}

int WorkerMain() {
  BecomeWorker();
  const auto send = [](const Message& message) {
    const std::string line = OneLine(message) + "\n";
    WriteAnswer(line.data(), line.size());
  };
  // The supervisor waits for this object and needs its "ready" key before it sends anything.
  send({{"ready", VEXB_VERSION}, {"platform", Platform()}});
  WorkerState state;
  // Exactly one line out for each line in; the loop ends when no further request can be read, and
  // the worker then returns 0.
  for (std::string line; ReadRequest(line);) {
    // Parsed without exceptions: unreadable text yields a non-object, so it is refused instead of
    // ending the worker.
    const Message request = Message::parse(line, nullptr, false);
    send(request.is_object() ? AnswerRequest(state, request, send) : Refusal(Error(kUsage, "unreadable request")));
  }
  return 0;
}

}  // namespace vexb::blockhost
