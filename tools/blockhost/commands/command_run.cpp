// blockhost run: one block of a plug-in, stepped, its variables printed.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "checks/steps.h"
#include "commands/command_line.h"
#include "commands/commands.h"
#include "core/values.h"
#include "report/plot.h"

namespace vexb::blockhost {
namespace {

// Its lines of the usage, and what --help says it does.
constexpr const char* kRunUsage =
    R"(  blockhost run PLUGIN [--signature SIG] [--set Vk|NAME=VALUE]... [--input FILE.csv | --steps N]
                       [--format table|csv|json] [--trace[=FILE]] [--plot FILE.svg]
                       [--reference FILE.csv [--tolerance REL] [--max-differences N]]
                       [--timeout SECONDS]
)";
// A raw string, so its line breaks and the eight-space indent of every line after the first are
// part of the text exactly as written here.
constexpr const char* kRunHelp =
    R"(run     creates one block (signature given or found), sets the --set values (after Init; every
        double starts at 0, every signal at 0), runs one Calculate per step (--steps N, default 1)
        or per data row of --input, and prints the variables after each step; then Cleanup.
        A variable is Vk, or its name where the plug-in's file describes its variables (--set
        w=0.5); a name it does not give is refused with the names it gives (status 8).
        --input: a header of double variables (V2,V3,... or their names), then one row per step;
        an empty cell keeps the block's current value; blank lines and lines starting with # are
        skipped.
        --format csv prints step,V0,V1,...; table (default) aligns the same. Doubles print as
        the shortest text that reads back exactly (-0, inf, -inf, nan, -nan included); signals
        as integers. --format json prints one JSON document: the variables, the steps (each value
        as that text) and, with --reference, the differences.
        --plot FILE.svg draws the run: a panel per double variable (named as the plug-in's file
        describes it) over the steps, the run as a line, the --reference rows as hollow markers,
        differing cells marked, NaN, infinities and the huge value (DBL_MAX) as marks of their
        own, each point's exact value in its tooltip.
        --trace writes every entry-point call as it happens (mode, the CheckVariables text, the
        result, InstanceSlot and FlagByte before and after, the variables it changed) to
        standard error, or to FILE with --trace=FILE.
        A plug-in that ends its worker or does not finish in time (status 13) is named with the
        call it was in: its step and the values it read.
        --reference compares every step with a file that run --format csv wrote (its header's
        variables as Vk or by their names): doubles bit for bit (any NaN matches any NaN) or,
        with --tolerance REL, within REL times the larger magnitude; signals exactly. Every
        differing cell goes to standard error, step, variable, expected and got in decimal and
        hexadecimal, up to --max-differences N (default 50) and a count of the rest (status 11).
)";

// Filled by the options that AddRunCommand binds, then read once by RunCommand after the command
// line is parsed.
struct RunOptions {
  std::string plugin;
  std::optional<std::string> signature;
  // Kept as text until ReadSets splits each entry at its first '=' and parses the value.
  std::vector<std::string> sets;  // Vk=VALUE
  std::optional<std::string> input;
  // Unset means one step; AddRunCommand makes --steps and --input exclude each other.
  std::optional<std::size_t> steps;
  std::string format = "table";      // or csv, json
  // Unset means no tracing at all; the start lambda in AddRunCommand turns a bare --trace into the
  // empty string.
  std::optional<std::string> trace;  // "" for standard error
  std::optional<std::string> reference;
  // Unset compares doubles bit for bit; only accepted together with --reference.
  std::optional<double> tolerance;
  std::size_t max_differences = 50;  // differing cells listed, the rest counted
  std::optional<std::string> plot;   // SVG file
  // Bound by AddWorkerOptions and handed whole to the Supervisor.
  WorkerOptions worker;
};

// Prints the rows as CSV, or as a table with every column right-aligned to
// its widest cell.
void PrintRows(const std::vector<std::vector<std::string>>& rows, bool csv) {
  // The column count comes from the first row, the header, so rows must not be empty, since
  // front() on an empty vector is undefined.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  // First pass finds each column's widest cell; with csv the widths are computed but never used.
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += csv ? "," : "  ";
      // Padding goes before the cell, right-aligning it: in a column 4 wide, a cell "1" gets three
      // spaces in front.
      if (!csv) line.append(widths[i] - row[i].size(), ' ');
      line += row[i];
    }
    // puts adds the newline, one line per row.
    std::puts(line.c_str());
  }
}

// The differing cells in words, up to `limit` of them, and how many more.
std::vector<std::string> DifferenceLines(const host::HostBlock& block, const Comparison& comparison,
                                         std::size_t limit) {
  std::vector<std::string> lines;
  // Only the first limit cells get a line: with 120 cells and limit 50, cells 0 to 49 are listed,
  // then "and 70 more".
  for (std::size_t i = 0; i < comparison.cells.size() && i < limit; ++i)
    lines.push_back(DifferenceText(block, comparison.cells[i]));
  if (comparison.cells.size() > limit)
    lines.push_back("and " + std::to_string(comparison.cells.size() - limit) + " more (--max-differences)");
  // The length text, where set, is added after the cells and does not count against the limit.
  if (!comparison.length.empty()) lines.push_back(comparison.length);
  return lines;
}

// The run and its comparison as one JSON document: the variables, each
// step's values as the table prints them (text that reads back to the same
// bits), and with a reference every differing cell up to the limit.
nlohmann::ordered_json RunJson(const RunOptions& options, const host::HostBlock& block, const std::string& signature,
                               const std::vector<std::string>& labels, const RunAnswer& ran,
                               const Comparison* comparison) {
  using json = nlohmann::ordered_json;
  json variables = json::array();
  for (std::size_t k = 0; k < block.variables(); ++k)
    variables.push_back({{"variable", "V" + std::to_string(k)}, {"label", labels[k]}, {"signal", block.IsSignal(k)}});
  json steps = json::array();
  for (const StepValues& values : ran.steps) {
    json row = json::array();
    // Values go through FormatValue, the table's text, so -0, inf and nan survive as strings where
    // JSON numbers cannot hold them.
    for (std::size_t k = 0; k < values.size(); ++k) row.push_back(FormatValue(block, k, values[k]));
    steps.push_back(row);
  }
  // ordered_json keeps the keys in this insertion order when dumped.
  json report = {{"tool", "blockhost"},    {"version", VEXB_VERSION}, {"plugin", options.plugin},
                 {"signature", signature}, {"variables", variables},  {"steps", steps},
                 {"notes", ran.notes},     {"stray", ran.stray}};
  if (comparison) {
    json cells = json::array();
    // Cut at max_differences like the text lines of DifferenceLines, so JSON and standard error
    // list the same cells.
    for (std::size_t i = 0; i < comparison->cells.size() && i < options.max_differences; ++i) {
      const Difference& d = comparison->cells[i];
      // Steps are one-based here: a difference at d.step 0 is reported as step 1.
      json cell = {{"step", d.step + 1},
                   {"variable", "V" + std::to_string(d.k)},
                   {"label", labels[d.k].empty() ? "V" + std::to_string(d.k) : labels[d.k]},
                   {"expected", FormatValue(block, d.k, d.expected)},
                   {"got", FormatValue(block, d.k, d.got)}};
      // Hexadecimal forms only for doubles, where they show the exact bits; signals are integers
      // and print exactly already.
      if (!block.IsSignal(d.k)) {
        cell["expected_hex"] = HexDouble(d.expected);
        cell["got_hex"] = HexDouble(d.got);
      }
      cells.push_back(cell);
    }
    // differing_cells counts every cell, not_listed those past the limit (120 and 50 give 70);
    // result comes from Agrees, not from the cell count.
    report["reference"] = {{"file", *options.reference},
                           {"result", comparison->Agrees() ? "pass" : "fail"},
                           {"differing_cells", comparison->cells.size()},
                           {"differences", cells},
                           {"not_listed", comparison->cells.size() - cells.size()},
                           {"length", comparison->length}};
  }
  return report;
}

}  // namespace

namespace {

// The --set values, each variable's text and its value, read before
// anything is loaded.
std::vector<std::pair<std::string, double>> ReadSets(const std::vector<std::string>& sets) {
  std::vector<std::pair<std::string, double>> read;
  for (const std::string& set : sets) {
    // Splits at the first '=', so everything after it is read as the number.
    const std::size_t equals = set.find('=');
    // An empty name such as "=1" passes here; names are matched to variables only later, in
    // RunCommand through DoubleVariable.
    if (equals == std::string::npos) throw Error(kUsage, "--set " + set + ": not Vk=VALUE or NAME=VALUE");
    const std::string text = set.substr(equals + 1);
    const std::optional<double> value = ParseDouble(text);
    // A malformed entry is kUsage, an unparsable number kBadValue, so the two failures end with
    // different statuses.
    if (!value) throw Error(kBadValue, "--set " + set + ": '" + text + "' is not a number");
    // Only the name's text is kept, because resolving it needs the block's signature, which is
    // known after loading.
    read.emplace_back(set.substr(0, equals), *value);
  }
  return read;
}

// What --trace writes into: standard error, or its file, opened before
// anything is loaded.
using TraceFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
// Returns an empty handle for no --trace or a bare one, so RunCommand falls back to standard
// error; unique_ptr calls fclose only on a file it holds.
TraceFile OpenTrace(const RunOptions& options) {
  TraceFile file(nullptr, &std::fclose);
  if (options.trace && !options.trace->empty()) {
    // Mode "w" truncates a file that already exists.
    file.reset(std::fopen(options.trace->c_str(), "w"));
    if (!file) throw Error(kUsage, "--trace=" + *options.trace + ": cannot be written");
  }
  return file;
}

// The run as --plot draws it, and as --format prints it: JSON, or the
// table or CSV of its steps. A picture that cannot be written ends the
// command before anything is printed.
void ShowRun(const RunOptions& options, const host::HostBlock& block, const std::string& signature,
             const std::optional<Description>& description, const std::vector<std::string>& labels,
             const RunAnswer& ran, const std::vector<StepValues>& expected,
             const std::optional<Comparison>& comparison) {
  if (options.plot) {
    Plot plot;
    plot.title = options.plugin + (options.reference ? " against " + *options.reference : "");
    plot.labels = labels;
    plot.run = ran.steps;
    // Empty when no --reference was given, so the plot then shows the run alone.
    plot.reference = expected;
    if (comparison) plot.differences = comparison->cells;
    WriteReportFile(*options.plot, PlotSvg(plot));
  }
  if (options.format == "json") {
    // Indent 2, non-ASCII kept as is, and invalid UTF-8 replaced rather than throwing, so odd
    // names in the plug-in's file do not end the dump.
    std::fputs((RunJson(options, block, signature, labels, ran, comparison ? &*comparison : nullptr)
                    .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                "\n")
                   .c_str(),
               stdout);
  } else {
    std::vector<std::vector<std::string>> rows = StepRows(block, ran.steps);
    // The table names the variables under their numbers, where the file
    // describes them; CSV keeps the one header that --input and --reference
    // read.
    if (description && options.format != "csv" && description->variables.size() == block.variables()) {
      // The names row goes right after the header; its first cell is blank for the step column,
      // and signal columns stay blank too.
      std::vector<std::string>& names = *rows.insert(rows.begin() + 1, std::vector<std::string>(1, ""));
      for (const DescribedVariable& variable : description->variables)
        names.push_back(variable.role == Role::kSignal ? "" : variable.name);
    }
    PrintRows(rows, options.format == "csv");
  }
  // Flushes the steps before RunStatus writes to standard error, so where both go to one place the
  // steps come first.
  std::fflush(stdout);
}

// The run's status, and on standard error why: a write outside the
// variables and the record's fields, which a host's memory would not
// survive, is an error even where the values look right; then the
// differences from the reference.
int RunStatus(const RunOptions& options, const host::HostBlock& block, const RunAnswer& ran,
              const std::optional<Comparison>& comparison) {
  // A stray write is checked first: it returns kStrayWrite and skips the reference report even
  // where the values also differ.
  if (!ran.stray.empty()) {
    std::fprintf(stderr, "blockhost: %s: %s\n", options.plugin.c_str(), ran.stray.c_str());
    return kStrayWrite;
  }
  if (comparison) {
    if (!comparison->Agrees()) {
      const std::size_t cells = comparison->cells.size();
      std::fprintf(stderr, "blockhost: differs from %s%s:\n", options.reference->c_str(),
                   cells == 0 ? "" : (" in " + std::to_string(cells) + (cells == 1 ? " cell" : " cells")).c_str());
      for (const std::string& line : DifferenceLines(block, *comparison, options.max_differences))
        std::fprintf(stderr, "  %s\n", line.c_str());
      return kDiffersFromReference;
    }
    std::fprintf(stderr, "blockhost: %zu steps as in %s\n", ran.steps.size(), options.reference->c_str());
  }
  // Reached with no reference, or with one that agrees, and no stray write.
  return kOk;
}

int RunCommand(const RunOptions& options) {
  // Values are checked before anything is loaded.
  const std::vector<std::pair<std::string, double>> sets = ReadSets(options.sets);
  // Opened before loading too, so an unwritable trace path fails before the plug-in is touched.
  const TraceFile trace_file = OpenTrace(options);
  // Standard error also when no --trace was given; the worker only traces after the TraceRequest
  // below.
  std::FILE* const trace_to = trace_file ? trace_file.get() : stderr;
  // Trace lines come from the worker as it calls, so that a call that never
  // comes back is still written.
  const auto trace = [trace_to](const std::string& line) {
    std::fputs(line.c_str(), trace_to);
    // Flushed per line so a call that hangs or kills the worker still leaves its last trace line
    // behind.
    std::fflush(trace_to);
  };

  const std::string& plugin = options.plugin;
  Supervisor supervisor(options.worker);
  LoadForCommand(supervisor, plugin);
  if (options.trace) Expect<TraceReply>(supervisor.Ask(TraceRequest{}), plugin, "tracing was switched on");
  // With no --signature the request carries nullopt and the worker finds the signature itself.
  const std::string signature = Expect<SignatureReply>(supervisor.Ask(SignatureRequest{options.signature}, trace),
                                                       plugin, "its signature was looked for")
                                    .signature;
  std::fprintf(stderr, "blockhost: %s: signature %s\n", plugin.c_str(), signature.c_str());

  // The block's layout follows from the signature, so --set names, --input and --reference can
  // only be checked after this line.
  host::HostBlock block(signature);
  const std::optional<Description> description = FileDescription(plugin);
  // Without a description this is empty, and variables can then be named only as Vk.
  const Described variables = description ? description->variables : Described();
  RunPlan plan;
  for (const auto& [name, value] : sets)
    plan.sets.emplace_back(DoubleVariable(block, variables, name, "--set "), value);
  if (options.input) plan.inputs = ReadInputs(*options.input, block, variables);
  // value_or(1) gives the single default step when --steps is absent.
  plan.steps = options.steps.value_or(1);
  std::vector<StepValues> expected;
  // The reference is read before running, so a bad reference file fails before any Calculate.
  if (options.reference) expected = ReadReference(*options.reference, block, variables);

  const RunAnswer ran = AskRun(supervisor, plugin, signature, plan, variables, trace);
  for (const std::string& note : ran.notes) std::fprintf(stderr, "blockhost: %s\n", note.c_str());
  std::optional<Comparison> comparison;
  // An unset tolerance is passed through as nullopt, meaning bit-for-bit comparison.
  if (options.reference) comparison = Compare(block, expected, ran.steps, options.tolerance);
  // Labels come from PlotLabels for the plot and JSON alike, while the table takes names from the
  // description directly.
  ShowRun(options, block, signature, description, PlotLabels(block, description), ran, expected, comparison);
  return RunStatus(options, block, ran, comparison);
}

}  // namespace

Command AddRunCommand(CLI::App& app) {
  // Shared between the option bindings and the start lambda, so the values parsed into it are
  // still there when the command starts.
  const auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand("run", "run a block of a plug-in and print its variables after each step");
  run->add_option("PLUGIN", options->plugin, "the plug-in file")->required()->type_name("FILE");
  run->add_option("--signature", options->signature, "the block's StructureSignature (default: found)")
      ->check(kSignatureText)
      ->type_name("SIG");
  run->add_option("--set", options->sets, "set double Vk, or the one of that name, to VALUE after Init (repeatable)")
      ->type_name("Vk|NAME=VALUE")
      ->allow_extra_args(false);
  CLI::Option* input =
      run->add_option("--input", options->input, "one step per data row of this CSV file")->type_name("FILE.csv");
  run->add_option("--steps", options->steps, "number of steps (default 1)")
      ->check(kCount)
      ->type_name("N")
      ->excludes(input);
  run->add_option("--format", options->format, "output format")
      ->check(CLI::IsMember({"table", "csv", "json"}).description(""))
      ->type_name("table|csv|json");
  run->add_option("--plot", options->plot, "draw the run (and the reference) as SVG into this file")
      ->type_name("FILE.svg");
  CLI::Option* trace =
      run->add_option("--trace", options->trace, "trace every entry-point call, to FILE with --trace=FILE")
          ->expected(0, 1)
          ->type_name("[=FILE]");
  CLI::Option* reference = run->add_option("--reference", options->reference, "compare every step with this CSV file")
                               ->type_name("FILE.csv");
  run->add_option("--tolerance", options->tolerance, "relative tolerance for --reference (default: bit for bit)")
      ->check(CLI::NonNegativeNumber)
      ->needs(reference)
      ->type_name("REL");
  run->add_option("--max-differences", options->max_differences,
                  "differing cells listed, the rest counted (default 50)")
      ->check(kCount)
      ->needs(reference)
      ->type_name("N");
  AddWorkerOptions(*run, options->worker);
  const auto start = [options, trace] {
    // --trace alone traces to standard error.
    if (trace->count() > 0 && !options->trace) options->trace = "";
    return RunCommand(*options);
  };
  return {run, start, kRunUsage, kRunHelp};
}

}  // namespace vexb::blockhost
