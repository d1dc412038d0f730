/*
 * Packs a run plan into a RunRequest for the supervisor and unpacks the RunReply into a RunAnswer.
 * Every double crosses as its 64-bit pattern through std::bit_cast, so NaN payloads, signed zeros
 * and infinities arrive bit for bit, and an absent input cell stays std::nullopt instead of taking
 * any bits.
 */
#include <bit>

#include "commands/commands.h"

namespace vexb::blockhost {

RunAnswer AskRun(Supervisor& supervisor, const std::string& plugin, const std::string& signature, const RunPlan& plan,
                 const Described& variables, const TraceHandler& trace) {
  RunRequest request{signature, {}, {}, {}, plan.steps, variables};
  for (const auto& [k, value] : plan.sets) request.sets.emplace_back(k, std::bit_cast<std::uint64_t>(value));
  if (plan.inputs) {
    request.columns = plan.inputs->columns;
    for (const auto& cells : plan.inputs->rows) {
      // Each input row gets one request row, cells kept in the same column order.
      std::vector<std::optional<std::uint64_t>>& row = request.rows.emplace_back();
      for (const std::optional<double>& cell : cells)
        row.push_back(cell ? std::optional<std::uint64_t>(std::bit_cast<std::uint64_t>(*cell)) : std::nullopt);
    }
  }
  const RunReply reply = Expect<RunReply>(supervisor.Ask(request, trace), plugin, "it ran");
  RunAnswer ran;
  for (const std::vector<std::uint64_t>& row : reply.steps) {
    StepValues& values = ran.steps.emplace_back();
    for (std::uint64_t bits : row) values.push_back(std::bit_cast<double>(bits));
  }
  ran.notes = reply.notes;
  ran.stray = reply.stray;
  return ran;
}

}  // namespace vexb::blockhost
