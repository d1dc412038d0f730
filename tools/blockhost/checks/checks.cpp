// The registry of checks, every area's checks in the order they run, and
// the helpers the areas share.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>
#include <limits>

#include "checks/checks.h"
#include "checks/values.h"

namespace vexb::blockhost {
using host::HostBlock;

// Gives every double of both copies a distinct ordinary value.
void FillDoubles(HostBlock& block, double base) {
  for (int copy = 0; copy < 2; ++copy)
    for (std::size_t k = 0; k < block.variables(); ++k)
      if (!block.IsSignal(k)) block.Set(k, base + double(k) * 1.25, copy);
}

std::vector<double> InputValues() {
  std::vector<double> values = {1.5, -2.25, 100.0, 0.0};
  for (const double edge : EdgeValues()) values.push_back(edge);
  return values;
}

void SetStepValues(HostBlock& block, std::size_t step, const std::vector<double>& values) {
  for (std::size_t k = 0; k < block.variables(); ++k)
    if (!block.IsSignal(k)) block.Set(k, values[(step + k) % values.size()] * double(k % 3 + 1));
}

std::string FirstDifference(const HostBlock& block, const std::vector<image::DescribedVariable>& variables,
                            const std::vector<unsigned char>& a, const std::string& a_is,
                            const std::vector<unsigned char>& b, const std::string& b_is) {
  for (std::size_t k = 0; k < block.variables(); ++k) {
    const std::size_t at = block.Offset(k);
    const std::size_t size = block.IsSignal(k) ? 1 : 8;
    if (at + size > a.size() || at + size > b.size() ||
        std::equal(a.begin() + long(at), a.begin() + long(at + size), b.begin() + long(at)))
      continue;
    const auto text = [&](const std::vector<unsigned char>& bytes) {
      if (block.IsSignal(k)) return "signal " + std::to_string(int(bytes[at]));
      std::uint64_t bits = 0;
      std::memcpy(&bits, bytes.data() + at, sizeof bits);
      return BitsText(bits);
    };
    return VariableName(k, variables) + ": " + text(a) + " " + a_is + ", " + text(b) + " " + b_is;
  }
  return "";
}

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

std::vector<std::uint64_t> DoubleBits(HostBlock& block) {
  std::vector<std::uint64_t> bits(block.variables());
  for (std::size_t k = 0; k < block.variables(); ++k)
    if (!block.IsSignal(k)) bits[k] = std::bit_cast<std::uint64_t>(block.Get(k));
  return bits;
}

std::size_t ChangedInput(HostBlock& block, const std::vector<Role>& roles, const std::vector<std::uint64_t>& before) {
  for (std::size_t k = 0; k < roles.size() && k < block.variables(); ++k)
    if (!block.IsSignal(k) && (roles[k] == Role::kInput || roles[k] == Role::kUnused) &&
        std::bit_cast<std::uint64_t>(block.Get(k)) != before[k])
      return k;
  return 0;
}

// Doubles from the edges of the range: subnormals, the smallest normal, the
// largest finite, infinities, NaNs with payloads (quiet and signalling),
// zeros of both signs.
std::vector<double> EdgeValues() {
  std::vector<double> values = {0x1p-1074,
                                -0x1p-1074,
                                0x1.fffffffffffffp-1023,
                                DBL_MIN,
                                DBL_MAX,
                                -DBL_MAX,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                0.0,
                                -0.0,
                                1.0};
  for (std::uint64_t bits : {0x7FF8000000000123ull, 0xFFF80000DEADBEEFull, 0x7FF0000000000001ull})
    values.push_back(std::bit_cast<double>(bits));
  return values;
}

std::vector<std::string> NearMisses(const std::string& own) {
  std::string lower = own;
  for (char& ch : lower) ch = ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
  return {
      own.substr(0, own.size() - 1) + "D}",                          // one letter more
      own.size() > 2 ? own.substr(0, own.size() - 2) + "}" : "{D}",  // one letter fewer
      lower,
      own + " ",
      " " + own,
      own.substr(0, own.size() - 1),
      own + "}",
      "",
  };
}

// Init, Calculate and Cleanup on `block`; an empty text, or what went wrong.
std::string Lifecycle(CheckContext& c, HostBlock& block) {
  if (CallOn(c, block, kInit) != kDone) return "Init did not answer Done";
  if (block.record().InstanceSlot == nullptr) return "Init left no instance";
  if (CallOn(c, block, kCalculate) != kDone) return "Calculate did not answer Done";
  if (CallOn(c, block, kCleanup) != kDone) return "Cleanup did not answer Done";
  return "";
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
