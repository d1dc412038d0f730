// The registry of checks: every area's checks in the order they run.
#include "checks.h"

namespace vexb::blockhost {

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
