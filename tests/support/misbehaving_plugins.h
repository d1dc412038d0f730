// The test plug-ins that misbehave, and how blockhost reports each, for both
// suites that run blockhost: the native tests (tests/blockhost_test.cpp) and
// the judge of every build's blockhost (tests/judge/blockhost_cli_test.cpp).
// What a plug-in does to its process shows differently by platform (abort()
// on Windows ends the process with status 3 and raises nothing): the rows
// say so.
#pragma once

#include <string>
#include <vector>

namespace vexb::test {

// What the platform that blockhost runs on changes in the expectations.
struct TestPlatform {
  bool windows = false;
  bool i386 = false;
  bool sanitized = false;  // the sanitizers own the endings they find
  bool qemu = false;       // 32-bit x86 programs run under qemu-user here
  // 32-bit wine, whose programs cost seconds each where they run under qemu.
  bool wine32() const { return windows && i386; }
  // 32-bit wine under qemu-user, which cannot start a second thread.
  bool no_second_thread() const { return wine32() && qemu; }
  const char* suffix() const { return windows ? ".dll" : ".so"; }
  // How a null write in a plug-in ends its worker: UBSan finds it first and
  // exits with status 1; otherwise the signal or the exception does.
  std::string crash() const {
    if (windows) return "died of EXCEPTION_";
    return sanitized ? "ended the process itself with status 1" : "died of signal 11";
  }
};

// A plug-in that misbehaves towards its process, and how each check it
// breaks ends: the detail of every check it fails holds `ending` and, where
// it names one, the call it ended in (`during`), and what it printed during
// one holds `printed`; with `load`, it is not loaded, and the load's error
// holds `ending`. A row holds where `applies`.
struct Hostile {
  std::string plugin;  // the file's name without its extension
  std::string ending;
  std::string during = "";
  std::string printed = "";
  bool load = false;
  bool applies = true;
  // What the detail of every check it fails names besides: the value the
  // call it hung in was given.
  std::string named = "";
  // What the detail of `check` holds when the plug-in broke it: the check of
  // a misaligned stack makes its calls from there, and names that.
  std::string EndingOf(const std::string& check) const {
    if (during.empty()) return ending;
    return ending + " during " + (check == "misaligned-stack" ? "a call from a misaligned stack" : during);
  }
};

// Every such plug-in, with a time limit of 2 s. Sanitizers change three
// endings: UBSan finds the heap overrun and the null write on a thread
// itself and exits with status 1, and the leak check may change the status
// of an exit. Wine's heap does not check a block's end on free, so there the
// overrun goes unseen; 32-bit wine cannot start the thread that crashes, nor
// keep the short time limit under emulation.
inline std::vector<Hostile> HostilePlugins(const TestPlatform& p) {
  const std::string null_write = p.windows || p.sanitized ? p.crash() : p.crash() + " (Segmentation fault)";
  return {
      {"quits", p.sanitized ? "ended the process itself with status" : "ended the process itself with status 0",
       p.sanitized ? "" : "Calculate"},
      {"aborts",
       p.windows ? "ended the process itself with status 3 (as abort() ends it)" : "died of signal 6 (Aborted)",
       "Cleanup"},
      {"crashes_at_load", p.windows ? "during the load" : "cannot be loaded: " + null_write, "", "", true},
      {"crashes_on_thread", null_write, p.windows || p.sanitized ? "" : "Calculate",
       p.sanitized ? "store to null pointer" : "", false, !p.wine32()},
      {"hangs", "did not finish within 2 s; blockhost stopped it", "", "", false, !p.wine32()},
      {"slow", "did not finish within 2 s; blockhost stopped it", "", "", false, !p.wine32()},
      // An endless loop for w = +inf: each check that hangs names the call
      // and the weight it was given.
      {"blend_hangs", "did not finish within 2 s; blockhost stopped it", "", "", false, !p.wine32(), "w = inf"},
      {"prints", "but it printed", "", "says <hi>", false, !p.wine32()},
      {"heap_overrun", p.sanitized ? "ended the process itself with status 1" : "died of signal 6 (Aborted)",
       p.sanitized ? "" : "Calculate", p.sanitized ? "insufficient space" : "free(): invalid pointer", false,
       !p.windows},
  };
}

// A fault that only orders of calls show, for fuzz to find, and the rule it
// breaks, as the report gives it.
struct FuzzFault {
  std::string plugin;
  std::string rule;
};
inline const std::vector<FuzzFault>& FuzzFaults() {
  static const std::vector<FuzzFault> faults = {
      {"shares_cache", "blocks with the same history hold the same bits"},
      {"moves_twice", "only doubles written"},
      {"older_first", "every mode but CheckVariables answers Done"},
      // A special value in one block switching how another block's
      // fractions round: found within 300 runs, where it was not within
      // 20,000 before block 0 had decimal fractions.
      {"rounds_after_edge_value", "blocks with the same history hold the same bits"},
  };
  return faults;
}

}  // namespace vexb::test
