// The checks of the process around a plug-in: a misaligned stack, several
// threads, and unloading and loading again.
#include <memory>

#include "checks/checks.h"
#include "contract/inputs.h"
#include "contract/outcomes.h"
#include "host/misaligned_call.h"
#include "host/threads.h"
#include "process/process.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vexb::blockhost {
namespace {

using host::HostBlock;

#if defined(_WIN32) && defined(__i386__)
// The DLL's own entry, which the loader calls with every notification.
const void* DllEntry(const LoadedPlugin& plugin) {
  // The module that holds the exported entry gives the base address from which the PE headers are
  // read.
  const auto* base = static_cast<const unsigned char*>(
      host::PluginLibrary::ModuleOf(reinterpret_cast<const void*>(plugin.library.entry())));
  if (base == nullptr) return nullptr;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // e_lfanew is the offset of the NT headers from the base, and AddressOfEntryPoint is relative to
  // the base too, so each is added to it.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return base + nt->OptionalHeader.AddressOfEntryPoint;
}
#endif

// Calls every mode from an aligned stack first, then with the stack 4, 8 and 12 bytes past a
// 16-byte boundary, and requires each misaligned outcome to equal the aligned one; on 32-bit
// Windows it also calls the DLL's own entry with thread notifications.
Verdict CheckMisalignedStack(CheckContext& c) {
  if (!host::kCanMisalignStack) return Skip("a 64-bit build: the calling convention keeps the stack 16-byte aligned");
  const EntryPointFn entry = c.plugin.library.entry();
  const During during("a call from a misaligned stack");
  // The aligned outcome is only a baseline: the check judges no value itself, only that
  // misalignment changes nothing, so consistently wrong results still pass here.
  const host::ModesOutcome aligned = host::CallEveryMode(entry, c.signature, 0);
  for (unsigned offset : {4u, 8u, 12u}) {
    const host::ModesOutcome got = host::CallEveryMode(entry, c.signature, offset);
    if (!(got == aligned))
      return Fail("with the stack at " + std::to_string(offset) +
                  " mod 16 the calls answered or wrote other than from an aligned stack");
  }
  // Stays empty unless the DLL entry part below runs, so the pass text names only what was
  // actually checked.
  std::string also;
#if defined(_WIN32) && defined(__i386__)
  const void* dll_entry = DllEntry(c.plugin);
  const void* module = host::PluginLibrary::ModuleOf(reinterpret_cast<const void*>(entry));
  // Offset 0 is included here because the DLL entry has no aligned baseline to compare with; each
  // call simply has to answer TRUE.
  for (unsigned offset : {0u, 4u, 8u, 12u})
    for (std::uint32_t reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH}) {
      // Called as the loader calls it: the module handle, the reason, and a null third argument.
      const std::int32_t answer =
          host::CallWithStackAt(offset, dll_entry, std::uint32_t(reinterpret_cast<std::uintptr_t>(module)),
                                reinterpret_cast<const void*>(std::uintptr_t(reason)), nullptr);
      if (answer != TRUE)
        return Fail("the DLL's entry answered " + std::to_string(answer) + " at thread " +
                    (reason == DLL_THREAD_ATTACH ? "attach" : "detach") + " with the stack at " +
                    std::to_string(offset) + " mod 16");
    }
  also = "; the DLL's entry at thread attach and detach too";
#endif
  return Pass("every mode with the stack at 4, 8 and 12 mod 16 as from an aligned stack" + also);
}

// Inputs of block `b` in round `round`: ordinary values that differ between
// blocks and rounds.
void SetRoundInputs(HostBlock& block, std::size_t b, int round) {
  // Example: block 2, variable 3, round 1 gives 1 + 1.125 + 1.0 - 0.0625 = 3.0625. The b * (k + 1)
  // term makes blocks differ, and the round term makes each round differ.
  for (std::size_t k = 0; k < block.variables(); ++k)
    if (!block.IsSignal(k)) block.Set(k, 1.0 + 0.375 * double(k) + 0.125 * double(b * (k + 1)) - 0.0625 * round);
}

constexpr unsigned kThreads = 4;
constexpr int kRounds = 8;

// Each of the 32 blocks has a twin. `alone` is calculated on the check's own thread and `shared`
// on worker threads, both from the same inputs and copy, and afterwards their storage must be
// byte-equal.
Verdict CheckThreads(CheckContext& c) {
  constexpr std::size_t kBlocks = 32;
  std::vector<std::unique_ptr<HostBlock>> alone, shared;
  for (std::size_t b = 0; b < kBlocks; ++b) {
    alone.push_back(std::make_unique<HostBlock>(c.signature));
    shared.push_back(std::make_unique<HostBlock>(c.signature));
    CallOn(c, *alone[b], kInit);
    CallOn(c, *shared[b], kInit);
    // Without an instance there would be nothing to compare, so the check fails before any thread
    // runs.
    if (alone[b]->record().InstanceSlot == nullptr || shared[b]->record().InstanceSlot == nullptr)
      return Fail("Init left no instance");
  }
  const EntryPointFn entry = c.plugin.library.entry();
  std::string failure;
  for (int round = 0; round < kRounds && failure.empty(); ++round) {
    for (std::size_t b = 0; b < kBlocks; ++b) {
      // Both twins use the same copy, round % 2, which is also the copy the comparison below reads
      // first.
      alone[b]->Use(round % 2);
      shared[b]->Use(round % 2);
      SetRoundInputs(*alone[b], b, round);
      SetRoundInputs(*shared[b], b, round);
      // Only `alone` is calculated here, through CallOn; `shared` is calculated below on the
      // worker threads, straight through the entry.
      CallOn(c, *alone[b], kCalculate);
    }
    // Every block on one thread at a time, but on another thread each round.
    g_during = "Calculate on a thread of the check";
    TellCallsPastCall("round " + std::to_string(round + 1) + ": Calculate of " + std::to_string(kBlocks) +
                      " blocks on " + std::to_string(kThreads) + " threads");
    // Block b goes to thread (b + round) % kThreads. With 4 threads, block 5 runs on thread 1 in
    // round 0 and on thread 2 in round 1, so over 8 rounds each block meets every thread twice,
    // yet no block is ever on two threads in one round.
    host::RunOnThreads(kThreads, [&](unsigned thread) {
      for (std::size_t b = 0; b < kBlocks; ++b)
        if ((b + std::size_t(round)) % kThreads == thread) entry(kCalculate, &shared[b]->record(), nullptr);
    });
    g_during = nullptr;
    for (std::size_t b = 0; b < kBlocks && failure.empty(); ++b) {
      const int copy = round % 2;
      // Both copies are compared, not only the one in use, and the guards must be intact, so a
      // write into the idle copy or past the storage also fails the round.
      if (shared[b]->StorageBytes(copy) != alone[b]->StorageBytes(copy) ||
          shared[b]->StorageBytes(1 - copy) != alone[b]->StorageBytes(1 - copy) || !shared[b]->GuardsIntact()) {
        failure = "round " + std::to_string(round + 1) + ", block " + std::to_string(b + 1) +
                  ": the storage differs from the same calls on one thread";
        // When the copy in use shows no differing variable, the difference lies in the other copy
        // or the guards, and StrayWriteText describes it instead.
        const std::string which = FirstDifference(*shared[b], c.variables, shared[b]->StorageBytes(copy),
                                                  "on the threads", alone[b]->StorageBytes(copy), "on one thread");
        failure += which.empty() ? ": " + StrayWriteText(*shared[b]) : ": " + which;
      }
    }
  }
  // Cleanup runs for every block even after a failure, so each Init above is paired with a
  // Cleanup.
  for (std::size_t b = 0; b < kBlocks; ++b) {
    CallOn(c, *alone[b], kCleanup);
    CallOn(c, *shared[b], kCleanup);
  }
  if (!failure.empty()) return Fail(failure);
  return Pass(std::to_string(kBlocks) + " blocks on " + std::to_string(kThreads) + " threads for " +
              std::to_string(kRounds) + " rounds: the one-thread results");
}

// Unloads and reloads the plug-in three times. Each reload must bind the same fetch and report
// counts and the same completeness as the load in place before, pass the lifecycle, and give the
// storage of the first reload.
Verdict CheckLoadCycles(CheckContext& c) {
  // A copy, so it keeps the binding of the load in place before the loop, whatever the reloads do
  // to c.plugin.binding.
  const host::ServiceCalls first = c.plugin.binding;
  const bool complete = BindingComplete(c.plugin);
  constexpr int kLoads = 3;
  std::vector<unsigned char> first_results;  // of the first load here
  for (int load = 1; load <= kLoads; ++load) {
    c.plugin.library.Close();
    // The load already in place counts as load 1, so the loop's first reload is labelled load 2.
    const std::string at = "load " + std::to_string(load + 1) + ": ";
    if (!Reload(c.plugin)) return Fail(at + "cannot be loaded: " + host::PluginLibrary::LastError(c.plugin.absolute));
    if (c.plugin.library.entry() == nullptr) return Fail(at + "no entry point");
    const host::ServiceCalls& now = c.plugin.binding;
    if (now.huge != first.huge || now.incompatible != first.incompatible || BindingComplete(c.plugin) != complete)
      return Fail(at + DescribeBinding(c.plugin) + " (the first load: " + std::to_string(first.huge) +
                  " huge value fetches, " + std::to_string(first.incompatible) + " incompatibility reports)");
    HostBlock block(c.signature);
    FillDoubles(block, 5.0);
    const CallLabel label("load " + std::to_string(load + 1));
    if (const std::optional<std::string> fault = LifecycleFault(c, block)) return Fail(at + *fault);
    // Each fresh load computes as the first of them did.
    if (load == 1) {
      // The first reload's storage after Init, Calculate and Cleanup on 5.0 becomes what every
      // later reload must match.
      first_results = block.StorageBytes(0);
    } else if (const std::string which = FirstDifference(block, c.variables, block.StorageBytes(0), "at this load",
                                                         first_results, "at load 2");
               !which.empty()) {
      return Fail(at + "Init, Calculate and Cleanup on the same values gave other results than at load 2: " + which);
    }
  }
  return Pass(std::to_string(kLoads) +
              " more loads and unloads, each binding afresh and computing the same: " + DescribeBinding(c.plugin));
}

}  // namespace

// Runs kRounds empty rounds on kThreads threads, the same pattern CheckThreads uses, without
// calling the plug-in.
void StartTheCheckThreads() {
  for (int round = 0; round < kRounds; ++round) host::RunOnThreads(kThreads, [](unsigned) {});
}

std::vector<Check> ProcessChecks() {
  return {
      {.name = "misaligned-stack",
       .verifies = "every mode with the stack at 4, 8 and 12 mod 16 (32-bit x86)",
       .skipped_when = "a 64-bit build",
       .needs_signature = true,
       .calls_plugin = true,
       .run = CheckMisalignedStack},
      {.name = "threads",
       .verifies =
           "blocks calculated from several threads at once, each on one thread at a time, give the one-thread results",
       .needs_signature = true,
       .calls_plugin = true,
       .needs_threads = true,
       .run = CheckThreads},
      {.name = "load-cycles",
       .verifies = "unloaded and loaded again, it binds afresh each time and computes the same",
       .needs_signature = true,
       .calls_plugin = true,
       .run = CheckLoadCycles},
  };
}

}  // namespace vexb::blockhost
