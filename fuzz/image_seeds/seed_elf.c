/* A tiny ELF shared object for the image fuzzer's seeds: one function, a block of names. */
const char names[] __attribute__((used)) = "vexServiceVersion\0vexCallerThreadType\0vexGetTopWindowBlock\0";
extern void* dlsym(void*, const char*);
int vexbcppBlockEntryPoint(unsigned mode, void* record, void* extra) { return dlsym(0, names) != 0; }
