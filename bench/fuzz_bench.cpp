// What `blockhost fuzz` plays a second on one core: a campaign of runs on
// each deliverable in one lane (-j 1), as its users run it, by the blockhost
// built beside this program. The time of an iteration is the campaign's own,
// from its JSON report: the worker's start, the plug-in's load and its probe
// are left out, the requests, the copies of the plug-in's fresh state and
// the runs are in. The counter runs_per_second is the figure; on a machine
// shared with other work, runs_per_cpu_second (the runs over the processor
// time of blockhost and its worker, start and load included) says what one
// core makes. Google Benchmark's own flags choose the output, the filter and
// the repetitions.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_deliverables.h"
#include "host/plugin_library.h"

namespace vexb::bench {
namespace {

struct Deliverable {
  const char* name;
  const char* file;
};

#define VEXB_BENCH_ROW(name, file, model, revision) {name, file},
const Deliverable kDeliverables[] = {VEXB_BENCH_DELIVERABLES(VEXB_BENCH_ROW)};
#undef VEXB_BENCH_ROW

// The processor time of the children waited for so far.
double ChildrenSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Plays `runs` runs on the deliverable, with `options` besides; answers the
// campaign's seconds, 0 when blockhost did not report one.
double Campaign(const Deliverable& d, long runs, const std::string& options) {
  const std::string command = "'" + host::ProgramFolder() + "blockhost' fuzz '" + host::PluginPath(d.file) +
                              "' -j 1 --format json --runs " + std::to_string(runs) + options;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  pclose(pipe);
  const nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
  if (!report.is_object()) return 0;
  const nlohmann::json& check = report["plugins"][0]["checks"][0];
  return check.value("result", "") == "pass" ? check["campaign"].value("seconds", 0.0) : 0.0;
}

void Fuzz(benchmark::State& state, const Deliverable& d, const std::string& options) {
  const long runs = long(state.range(0));
  double seconds = 0, played = 0;
  const double cpu = ChildrenSeconds();
  for (auto _ : state) {
    const double campaign = Campaign(d, runs, options);
    if (campaign <= 0) {
      state.SkipWithError("blockhost fuzz did not pass or report its campaign");
      return;
    }
    state.SetIterationTime(campaign);
    seconds += campaign;
    played += double(runs);
  }
  state.counters["runs_per_second"] = seconds > 0 ? played / seconds : 0;
  const double used = ChildrenSeconds() - cpu;
  state.counters["runs_per_cpu_second"] = used > 0 ? played / used : 0;
}

}  // namespace
}  // namespace vexb::bench

int main(int argc, char** argv) {
  using namespace vexb::bench;
  // Each deliverable in the sandbox, as blockhost runs by default, and
  // beside it unconfined: what the sandbox costs, measured in one run.
  for (const Deliverable& d : kDeliverables)
    for (const char* sandbox : {"", " --no-sandbox"})
      benchmark::RegisterBenchmark((std::string(*sandbox != '\0' ? "FuzzUnconfined/" : "Fuzz/") + d.name).c_str(),
                                   [&d, sandbox](benchmark::State& s) { Fuzz(s, d, sandbox); })
          ->Arg(5000)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
