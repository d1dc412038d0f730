// The registry of checks, every area's checks in the order they run, and
// the helpers the areas share.
#include "checks/checks.h"

#include <vexblocks/service_names.h>

namespace vexb::blockhost {
using host::HostBlock;

// Revision as the record shows it: FlagByte 0x80 before Init; 0x80 after it
// is revision 1, 0x81 revision 2, anything else a fault (0).
int RevisionByFlag(const LoadedPlugin& plugin, const std::string& signature, unsigned& flag_after) {
  HostBlock block(signature);
  block.record().FlagByte = 0x80;
  Call(plugin, block, kInit);
  flag_after = block.record().FlagByte;
  if (block.record().InstanceSlot != nullptr) Call(plugin, block, kCleanup);
  for (const RevisionFacts& revision : kRevisions)
    if (flag_after == (0x80u | revision.init_flag)) return revision.number;
  return 0;
}

std::optional<std::string> LifecycleFault(CheckContext& c, HostBlock& block) {
  if (CallOn(c, block, kInit) != kDone) return "Init did not answer Done";
  if (block.record().InstanceSlot == nullptr) return "Init left no instance";
  if (CallOn(c, block, kCalculate) != kDone) return "Calculate did not answer Done";
  if (CallOn(c, block, kCleanup) != kDone) return "Cleanup did not answer Done";
  return std::nullopt;
}

const std::vector<Check>& Checks() {
  static const std::vector<Check> checks = [] {
    std::vector<Check> all;
    for (std::vector<Check> (*area)() : {ContractChecks, FpChecks, ProcessChecks, FuzzChecks, ReferenceChecks})
      for (const Check& check : area()) all.push_back(check);
    return all;
  }();
  return checks;
}

const Check* FindCheck(const std::string& name) {
  for (const Check& check : Checks())
    if (name == check.name) return &check;
  return nullptr;
}

}  // namespace vexb::blockhost
