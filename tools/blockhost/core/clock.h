// The clock of every time limit and rate in blockhost: a steady one, which
// no change of the system's time moves.
#pragma once

#include <chrono>

namespace vexb::blockhost {

using Clock = std::chrono::steady_clock;

}  // namespace vexb::blockhost
