// The services of one binding host that its tests count, and what its set
// means (binding_host.h). The build compiles this once per set, telling it
// through VEXB_HOST_* what the set holds:
//   VEXB_HOST_COMPLETE_R1 / _R2   the set holds every name of that revision
//   VEXB_HOST_HAS_HUGE            it exports vexGetHugeDouble
//   VEXB_HOST_HAS_INCOMPATIBLE    it exports vexIncompatibleDll
#include "binding_host.h"

#include <vexblocks/host_contract.h>

#if defined(_WIN32)
#include <windows.h>
#endif

const BindingHost kBindingHost = {VEXB_HOST_COMPLETE_R1, VEXB_HOST_COMPLETE_R2, VEXB_HOST_HAS_HUGE,
                                  VEXB_HOST_HAS_INCOMPATIBLE};
int g_huge_calls = 0;
double* g_huge_target = nullptr;
int g_incompatible_calls = 0;
bool g_entry_point_worked = false;

#if VEXB_HOST_HAS_HUGE
#if defined(_WIN32)
// Drives the entry point of the library being attached, from inside its
// DllMain: Init and Cleanup work only once its runtime has started.
static bool EntryPointWorksDuringAttach(const double* value) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(value), &module))
    return false;
  auto entry =
      reinterpret_cast<vexb::EntryPointFn>(reinterpret_cast<void*>(GetProcAddress(module, "vexbcppBlockEntryPoint")));
  if (entry == nullptr) return false;
  unsigned char storage[2 + 8 * 9] = {};
  vexb::BlockRecord record = {};
  record.StorageBase = storage;
  if (entry(vexb::kInit, &record, nullptr) != vexb::kDone || record.InstanceSlot == nullptr) return false;
  return entry(vexb::kCleanup, &record, nullptr) == vexb::kDone && record.InstanceSlot == nullptr;
}
#endif

VEXB_HOST_SERVICE void VEXB_CALL vexGetHugeDouble(double* value) {
  ++g_huge_calls;
  g_huge_target = value;
  *value = 1.0e300;
#if defined(_WIN32)
  g_entry_point_worked = EntryPointWorksDuringAttach(value);
#endif
}
#endif
#if VEXB_HOST_HAS_INCOMPATIBLE
VEXB_HOST_SERVICE void VEXB_CALL vexIncompatibleDll() { ++g_incompatible_calls; }
#endif
