/*
 * Runs a worker's request loop: WorkerMain announces its version, then reads one request line at a
 * time, parses it as JSON and writes back one answer line. AnswerRequest dispatches on "op" to
 * handlers that all share one WorkerState, whose plug-in is whatever the last load left. A Fatal
 * or JSON error thrown by a handler becomes an error object with a status, and the worker goes on.
 * Progress and trace messages go through the same send callback, so each one is its own line
 * before the answer.
 */
#include "worker.h"

#include <bit>

#include "checks.h"
#include "fuzz.h"
#include "process.h"
#include "steps.h"

namespace vexb::blockhost {
namespace {

// Gives every request except load its failure shape: the error text together with the Fatal's
// status.
Json Error(const Fatal& error) { return {{"error", error.message}, {"status", error.status}}; }

Json Load(WorkerState& state, const std::string& path) {
  // The previous plug-in is closed before the new one is tried, so after a failed load the old
  // plug-in is no longer there to answer requests.
  state.plugin.library.Close();
  try {
    Load(state.plugin, path);
  } catch (const Fatal& error) {
    Json answer = {{"loaded", false}, {"status", error.status}, {"error", error.message}};
    // Loaded, but no plug-in: what its binding did is still told.
    if (state.plugin.library.loaded()) answer["binding"] = {{"detail", DescribeBinding(state.plugin)}};
    return answer;
  }
  const LoadedPlugin& plugin = state.plugin;
  return {{"loaded", true},
          {"binding",
           {{"complete", BindingComplete(plugin)},
            {"huge_value_calls", plugin.binding.huge},
            {"incompatible_calls", plugin.binding.incompatible},
            {"detail", DescribeBinding(plugin)}}}};
}

Json RunCheck(WorkerState& state, const Json& request, const std::function<void(const Json&)>& send) {
  const Check* check = FindCheck(request.value("name", ""));
  // A missing name falls back to the empty text, which finds no check and so becomes a usage
  // error.
  if (check == nullptr) return Error({kUsage, "no check " + request.value("name", "")});
  // The members are set by position: the signature defaults to empty, "given" to false and the
  // revision to 0. The last member is the callback that sends progress.
  CheckContext context{state.plugin,
                       request.value("signature", ""),
                       request.value("given", false),
                       request.value("revision", 0),
                       std::nullopt,
                       {},
                       [&send] {
                         send({{"progress", true}});
                       }};
  if (request.contains("variables"))
    for (const Json& variable : request["variables"])
      context.variables.emplace_back(variable.value("name", ""), variable.value("role", ""));
  // References are taken only when they are a string; any other value leaves them unset.
  if (request.contains("references") && request["references"].is_string())
    context.references = request["references"].get<std::string>();
  const Verdict verdict = check->run(context);
  return {{"result", ResultWord(verdict.result)}, {"detail", verdict.detail}};
}

Json RunPlugin(WorkerState& state, const Json& request) {
  host::HostBlock block(request.at("signature").get<std::string>());
  RunPlan plan;
  for (const Json& set : request.at("sets"))
    plan.sets.emplace_back(set.at(0).get<std::size_t>(), std::bit_cast<double>(set.at(1).get<std::uint64_t>()));
  if (request.contains("rows")) {
    StepInputs inputs;
    inputs.columns = request.at("columns").get<std::vector<std::size_t>>();
    for (const Json& row : request.at("rows")) {
      std::vector<std::optional<double>>& cells = inputs.rows.emplace_back();
      for (const Json& cell : row)
        cells.push_back(cell.is_null() ? std::nullopt
                                       : std::optional<double>(std::bit_cast<double>(cell.get<std::uint64_t>())));
    }
    plan.inputs = std::move(inputs);
  }
  plan.steps = request.value("steps", std::size_t(1));
  std::vector<std::string> notes;
  std::string stray;
  const std::vector<StepValues> steps = RunSteps(state.plugin, block, plan, notes, stray);
  Json rows = Json::array();
  for (const StepValues& values : steps) {
    Json row = Json::array();
    // Values go back as raw bits, so NaN payloads and -0 survive the trip.
    for (double value : values) row.push_back(std::bit_cast<std::uint64_t>(value));
    rows.push_back(row);
  }
  return {{"steps", rows}, {"notes", notes}, {"stray", stray}};
}

}  // namespace

Json AnswerRequest(WorkerState& state, const Json& request, const std::function<void(const Json&)>& send) {
  const std::string op = request.value("op", "");
  try {
    if (op == "load") return Load(state, request.at("plugin").get<std::string>());
    // Trace is allowed before any load, so calls can be traced from the first load onward.
    if (!state.plugin.library.loaded() && op != "trace") return Error({kUsage, "no plug-in loaded"});
    if (op == "signature") {
      std::optional<std::string> given;
      if (request.contains("given")) given = request["given"].get<std::string>();
      return {{"signature", ResolveSignature(state.plugin, given)}};
    }
    if (op == "revision") {
      unsigned flag = 0;
      const int revision = RevisionByFlag(state.plugin, request.at("signature").get<std::string>(), flag);
      return {{"revision", revision}, {"flag", flag}};
    }
    if (op == "check") return RunCheck(state, request, send);
    if (op == "run") return RunPlugin(state, request);
    if (op == "fuzz") {
      // Every run starts from the plug-in's state right after its load: a
      // run's verdict depends on its seed alone, not on the runs before it.
      const FuzzPlan plan{request.at("seed").get<std::uint64_t>(), request.value("blocks", 4u),
                          request.value("calls", 64u), request.value("roles", std::vector<std::string>())};
      // PlayRuns sets this to the number of runs it played, including the one that broke a rule.
      std::uint64_t played = 0;
      const FuzzFinding found = PlayRuns(state.plugin, request.at("signature").get<std::string>(),
                                         request.value("revision", 0), plan, request.value("runs", std::uint64_t(1)),
                                         request.value("keep", std::vector<std::uint32_t>()), played, [&send] {
                                           send({{"progress", true}});
                                         });
      return {{"runs", played}, {"rule", found.rule}, {"detail", found.detail}, {"step", found.step}};
    }
    if (op == "trace") {
      // The send callback is copied into the lambda, so it stays valid for plug-in calls made
      // after this request returns.
      TraceCallsTo([send](const std::string& text) { send({{"trace", text}}); });
      return {{"ok", true}};
    }
  } catch (const Fatal& error) {
    return Error(error);
  } catch (const nlohmann::json::exception& error) {
    // A missing key from at(), or a value of the wrong type from get(), ends up here as a usage
    // error.
    return Error({kUsage, std::string("malformed request: ") + error.what()});
  }
  // Reached only when op matches no branch above, including an empty or missing op.
  return Error({kUsage, "unknown request '" + op + "'"});
}

// An indent of -1 keeps the text on one line, and the replace handler substitutes bytes that are
// not UTF-8 instead of throwing.
std::string OneLine(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

int WorkerMain() {
  BecomeWorker();
  const auto send = [](const Json& message) {
    const std::string line = OneLine(message) + "\n";
    WriteAnswer(line.data(), line.size());
  };
  send({{"ready", VEXB_VERSION}});
  WorkerState state;
  for (std::string line; ReadRequest(line);) {
    // Parsing without exceptions turns unreadable text into a discarded value, which is not an
    // object and so gets an error answer while the loop goes on.
    const Json request = Json::parse(line, nullptr, false);
    send(request.is_object() ? AnswerRequest(state, request, send) : Error({kUsage, "unreadable request"}));
  }
  return 0;
}

}  // namespace vexb::blockhost
