#include "contract/inputs.h"

#include <bit>
#include <cfloat>
#include <limits>

namespace vexb::blockhost {

using host::HostBlock;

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

}  // namespace vexb::blockhost
