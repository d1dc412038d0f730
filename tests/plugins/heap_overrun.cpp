// A faulty test plug-in: Calculate writes four bytes past the end of a
// 20-byte heap block before it frees it. The heap notices only where its own
// checks are on.
#include <cstdlib>

#include "faulty.h"

namespace {
void Overrun() {
  volatile std::size_t size = 24;
  auto* block = static_cast<volatile unsigned char*>(std::malloc(20));
  for (std::size_t i = 0; i < size; ++i) block[i] = 0x5A;
  std::free(const_cast<unsigned char*>(block));
}
}  // namespace

VEXB_FAULTY_PLUGIN(if (mode == vexb::kCalculate) Overrun())
