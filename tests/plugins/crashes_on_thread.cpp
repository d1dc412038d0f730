// A faulty test plug-in: Calculate starts a thread of its own that writes to
// address 0 and waits for it, so the crash comes on a thread other than the
// one that called.
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "faulty.h"

namespace {
#if defined(_WIN32)
DWORD WINAPI Crash(void*) {
  *static_cast<volatile int*>(nullptr) = 1;
  return 0;
}
void CrashOnAThread() { WaitForSingleObject(CreateThread(nullptr, 0, Crash, nullptr, 0, nullptr), INFINITE); }
#else
void* Crash(void*) {
  *static_cast<volatile int*>(nullptr) = 1;
  return nullptr;
}
void CrashOnAThread() {
  pthread_t thread;
  pthread_create(&thread, nullptr, Crash, nullptr);
  pthread_join(thread, nullptr);
}
#endif
}  // namespace

VEXB_FAULTY_PLUGIN(if (mode == vexb::kCalculate) CrashOnAThread())
