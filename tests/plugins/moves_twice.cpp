// A faulty test plug-in: once a block's storage has moved twice since its
// Init, every Calculate also writes its first signal, as a plug-in that
// re-laid its variables after a second move would.
#include "faulty.h"
#include "records.h"

namespace {
void Track(std::uint32_t mode, vexb::BlockRecord* record) {
  vexb::test::RecordState& state = vexb::test::StateOf(record);
  if (mode == vexb::kInit) {
    state.storage = nullptr;
    state.moves = 0;
  }
  if (mode != vexb::kCalculate) return;
  if (state.storage != nullptr && state.storage != record->StorageBase) ++state.moves;
  state.storage = record->StorageBase;
  if (state.moves >= 2) *static_cast<volatile unsigned char*>(record->StorageBase) = 1;
}
}  // namespace

VEXB_FAULTY_PLUGIN(Track(mode, record))
