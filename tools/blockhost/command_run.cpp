// blockhost run: one block of a plug-in, stepped, its variables printed.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "steps.h"
#include "values.h"

namespace vexb::blockhost {
namespace {

// Prints the rows as CSV, or as a table with every column right-aligned to
// its widest cell.
void PrintRows(const std::vector<std::vector<std::string>>& rows, bool csv) {
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += csv ? "," : "  ";
      if (!csv) line.append(widths[i] - row[i].size(), ' ');
      line += row[i];
    }
    std::puts(line.c_str());
  }
}

std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

}  // namespace

int RunCommand(const RunOptions& options) {
  // Values are checked before anything is loaded.
  std::vector<std::pair<std::string, double>> sets;
  for (const std::string& set : options.sets) {
    const std::size_t equals = set.find('=');
    if (equals == std::string::npos) throw Fatal{kUsage, "--set " + set + ": not Vk=VALUE"};
    const std::string text = set.substr(equals + 1);
    const std::optional<double> value = ParseDouble(text);
    if (!value) throw Fatal{kBadValue, "--set " + set + ": '" + text + "' is not a number"};
    sets.emplace_back(set.substr(0, equals), *value);
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace_file(nullptr, &std::fclose);
  if (options.trace && !options.trace->empty()) {
    trace_file.reset(std::fopen(options.trace->c_str(), "w"));
    if (!trace_file) throw Fatal{kUsage, "--trace=" + *options.trace + ": cannot be written"};
  }
  std::FILE* const trace_to = trace_file ? trace_file.get() : stderr;
  // Trace lines come from the worker as it calls, so that a call that never
  // comes back is still written.
  const auto trace = [trace_to](const Json& message) {
    std::fputs(message.value("trace", "").c_str(), trace_to);
    std::fflush(trace_to);
  };

  const std::string& plugin = options.plugin;
  Lane lane(options.worker);
  LoadForCommand(lane, plugin);
  if (options.trace) Expect(lane.Ask({{"op", "trace"}}), plugin, "tracing was switched on");
  Json ask_signature = {{"op", "signature"}};
  if (options.signature) ask_signature["given"] = *options.signature;
  const std::string signature =
      Expect(lane.Ask(ask_signature, trace), plugin, "its signature was looked for").value("signature", "");
  std::fprintf(stderr, "blockhost: %s: signature %s\n", plugin.c_str(), signature.c_str());

  host::HostBlock block(signature);
  Json request = {{"op", "run"}, {"signature", signature}, {"sets", Json::array()}};
  for (const auto& [name, value] : sets)
    request["sets"].push_back({DoubleVariable(block, name, "--set "), Bits(value)});
  if (options.input) {
    const StepInputs inputs = ReadInputs(*options.input, block);
    request["columns"] = inputs.columns;
    Json rows = Json::array();
    for (const auto& cells : inputs.rows) {
      Json row = Json::array();
      for (const std::optional<double>& cell : cells) row.push_back(cell ? Json(Bits(*cell)) : Json(nullptr));
      rows.push_back(row);
    }
    request["rows"] = rows;
  }
  request["steps"] = options.steps.value_or(1);
  std::vector<StepValues> expected;
  if (options.reference) expected = ReadReference(*options.reference, block);

  const Json answer = Expect(lane.Ask(request, trace), plugin, "it ran");
  for (const Json& note : answer["notes"]) std::fprintf(stderr, "blockhost: %s\n", note.get<std::string>().c_str());
  std::vector<StepValues> steps;
  for (const Json& row : answer["steps"]) {
    StepValues& values = steps.emplace_back();
    for (const Json& bits : row) values.push_back(std::bit_cast<double>(bits.get<std::uint64_t>()));
  }
  std::vector<std::vector<std::string>> rows = StepRows(block, steps);
  // The table names the variables under their numbers, where the file
  // describes them; CSV keeps the one header that --input and --reference read.
  if (const std::optional<image::Description> description = FileDescription(plugin);
      description && options.format != "csv" && description->variables.size() == block.variables()) {
    std::vector<std::string>& names = *rows.insert(rows.begin() + 1, std::vector<std::string>(1, ""));
    for (const image::DescribedVariable& variable : description->variables)
      names.push_back(variable.role == "signal" ? "" : variable.name);
  }
  PrintRows(rows, options.format == "csv");
  // A write outside the variables and the record's fields, which a host's
  // memory would not survive, is an error even where the values look right.
  if (const std::string stray = answer.value("stray", ""); !stray.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "blockhost: %s: %s\n", plugin.c_str(), stray.c_str());
    return kStrayWrite;
  }
  if (options.reference) {
    if (std::optional<std::string> difference = FirstDifference(block, expected, steps, options.tolerance)) {
      std::fflush(stdout);
      std::fprintf(stderr, "blockhost: differs from %s: %s\n", options.reference->c_str(), difference->c_str());
      return kDiffersFromReference;
    }
    std::fprintf(stderr, "blockhost: %zu steps as in %s\n", steps.size(), options.reference->c_str());
  }
  return kOk;
}

}  // namespace vexb::blockhost
