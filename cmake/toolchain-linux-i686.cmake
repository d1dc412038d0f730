# 32-bit x86 Linux: the deliverables' code generation and BlockRecord layout,
# run by the kernel itself where it starts 32-bit programs (most x86-64
# kernels do), else under qemu-i386.
# Code that uses the framework gets -msse2 -mfpmath=sse for this processor
# from the framework's target (vexb_sdk, cmake/SdkRegistry.cmake).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# Whether the kernel starts a 32-bit program: this machine's own 32-bit loader,
# run. Where it does, the tests' programs are started directly (env passes
# them on as they are); where not, qemu-i386 runs them, -L /: the 32-bit
# loader and libraries come from this machine's own multilib.
execute_process(COMMAND /lib/ld-linux.so.2 --version RESULT_VARIABLE vexb_i386_runs OUTPUT_QUIET ERROR_QUIET)
if(vexb_i386_runs EQUAL 0)
  set(CMAKE_CROSSCOMPILING_EMULATOR env)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386;-L;/)
endif()
