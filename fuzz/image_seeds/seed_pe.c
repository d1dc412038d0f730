/* A tiny DLL for the image reader's fuzzing seeds: one export, one import, a block of names. */
#include <windows.h>
const char names[] __attribute__((used)) = "vexServiceVersion\0vexCallerThreadType\0vexGetTopWindowBlock\0";
__declspec(dllexport) int vexbcppBlockEntryPoint(unsigned mode, void* record, void* extra) {
  return GetProcAddress(GetModuleHandleA(0), names) != 0;
}
BOOL WINAPI DllMainCRTStartup(HINSTANCE h, DWORD r, LPVOID p) { return TRUE; }
