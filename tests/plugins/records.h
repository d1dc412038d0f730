// What a faulty test plug-in remembers of each block, found by the address of
// its record: a fixed table whose slots are claimed with a compare-and-swap,
// so that blocks calculated on several threads never share one.
#pragma once

#include <atomic>
#include <cstdint>

namespace vexb::test {

struct RecordState {
  std::atomic<const void*> record{nullptr};
  const void* storage = nullptr;  // StorageBase at the last Calculate
  int moves = 0;                  // since Init
  std::uint64_t born = 0;         // the order of its Init
  bool live = false;
  bool orphaned = false;
};

inline RecordState g_records[512];

// The record's slot; the last one when the table is full.
inline RecordState& StateOf(const void* record) {
  for (RecordState& state : g_records) {
    const void* expected = nullptr;
    if (state.record.load() == record || state.record.compare_exchange_strong(expected, record) || expected == record)
      return state;
  }
  return g_records[511];
}

}  // namespace vexb::test
