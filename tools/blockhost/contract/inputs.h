// What a host gives a plug-in's calls to hold them to the contract, for the
// checks and the fuzzer alike: values from the edges of the range, texts
// that CheckVariables must refuse, modes that do nothing, and the bits that
// show an output left unwritten or a value read from the stack unset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_block.h"

namespace vexb::blockhost {

// Doubles from the edges of the range: subnormals, the smallest normal, the
// largest finite, infinities, NaNs with payloads (quiet and signalling),
// zeros of both signs.
std::vector<double> EdgeValues();
// Texts that CheckVariables must refuse: the plug-in's own with one letter
// more or fewer, in lower case, with blanks, cut short, a brace more, empty.
std::vector<std::string> NearMisses(const std::string& own);
// Modes that do nothing: the unused ones and the extremes.
inline constexpr std::uint32_t kIdleModes[] = {3u, 5u, 6u, 7u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
// A mode that means nothing, called to see what the entry point does before
// it looks at the mode: revision 1's floating-point guard, seen alone.
inline constexpr std::uint32_t kProbeMode = 9u;
// Gives every double of both copies a distinct ordinary value.
void FillDoubles(host::HostBlock& block, double base);
// The values of the checks that go through steps of inputs: ordinary ones,
// then the edges of the range (EdgeValues).
std::vector<double> InputValues();
// Gives every double of the current copy a value of `values` for step
// `step`: each variable another one, each step rotated.
void SetStepValues(host::HostBlock& block, std::size_t step, const std::vector<double>& values);

// What the host writes into an output before a Calculate that must write
// it: signalling NaNs, which no arithmetic gives (it quiets them), a
// payload for each variable and for each of two calls (`call` 1 or 2), so
// that an output that a call leaves as it was, or writes from what it held,
// shows as such.
constexpr std::uint64_t UnwrittenBits(int call, std::size_t k) {
  return 0x7FF05E0000000000ull | std::uint64_t(call) << 16 | std::uint64_t(k);
}
// What the stack holds before each of those two calls: a signalling NaN
// whose two halves are the same, so that a double read at any 4-byte offset
// of it is the same NaN.
constexpr std::uint64_t StackBits(int call) { return 0x7FF05AC07FF05AC0ull + (std::uint64_t(call) << 32) + call; }

}  // namespace vexb::blockhost
