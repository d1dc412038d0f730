/*
 * Fills a table's slots with the host's exports, looked up by name in the main module, then
 * reports the outcome to the host.
 */
#include <vexblocks/service_table.h>

#include <cstring>

namespace vexb {

bool BindServices(const HostLookup& lookup, const char* names, std::size_t count, void** slots) {
  void* module = lookup.main_module(lookup.context);
  bool complete = true;
  for (std::size_t k = 0; k < count; ++k) {
    slots[k] = lookup.find_export(lookup.context, module, names);
    // A missing export leaves its slot null but binding continues.
    if (slots[k] == nullptr) complete = false;
    // names holds count NUL-terminated names back to back, so slot k receives the k-th name.
    names += std::strlen(names) + 1;
  }
  return complete;
}

void ReportBinding(const ServiceTable& table, bool complete) {
  // Rows count from one, so a row's slot sits at row minus one.
  if (complete) {
    // Every slot is set, this one included.
    reinterpret_cast<GetHugeDoubleFn>(table.slots[kGetHugeDoubleRow - 1])(table.huge_value);
  } else if (void* report = table.slots[kIncompatibleDllRow - 1]) {
    reinterpret_cast<IncompatibleDllFn>(report)();
  }
}

std::int32_t AttachWith(const ServiceTable& table, const HostLookup& lookup, std::uint32_t reason) {
  if (reason == kProcessAttach)
    ReportBinding(table, BindServices(lookup, table.names, table.count, table.slots));
  // Answers 1 even when binding failed.
  return 1;
}

}  // namespace vexb
