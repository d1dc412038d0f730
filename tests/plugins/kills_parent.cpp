// A plug-in that reaches further: sends SIGKILL to its parent, blockhost.
// As a DLL under wine it makes the Linux system calls itself, as a Windows
// program can there; on Windows it ends its parent process.
#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include "reaches.h"

VEXB_REACHING_PLUGIN({
#if defined(_WIN32)
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr) {
#if defined(__i386__)
    long parent;
    asm volatile("int $0x80" : "=a"(parent) : "a"(64) : "memory");  // getppid
    long ignored;
    asm volatile("int $0x80" : "=a"(ignored) : "a"(37), "b"(parent), "c"(9) : "memory");  // kill
#else
    long parent;
    asm volatile("syscall" : "=a"(parent) : "a"(110) : "rcx", "r11", "memory");  // getppid
    long ignored;
    asm volatile("syscall" : "=a"(ignored) : "a"(62), "D"(parent), "S"(9) : "rcx", "r11", "memory");  // kill
#endif
    return;
  }
  const HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(all, &entry); more; more = Process32Next(all, &entry))
    if (entry.th32ProcessID == GetCurrentProcessId()) {
      if (const HANDLE parent = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ParentProcessID)) {
        TerminateProcess(parent, 137);
        CloseHandle(parent);
      }
    }
  CloseHandle(all);
#else
  kill(getppid(), SIGKILL);
#endif
})
