// A plug-in that reaches further: allocates and touches 3 GiB, 16 MiB at a
// time, as long as it gets memory, and keeps it.
#include <cstdlib>
#include <cstring>

#include "reaches.h"

namespace {
void* volatile g_kept;  // the pieces stay the plug-in's, so none is left out
}  // namespace

VEXB_REACHING_PLUGIN({
  constexpr std::size_t kPiece = std::size_t{16} << 20;
  for (std::size_t taken = 0; taken < (std::size_t{3} << 30) / kPiece; ++taken) {
    void* piece = std::malloc(kPiece);
    if (piece == nullptr) break;
    std::memset(piece, 1, kPiece);
    g_kept = piece;
  }
})
