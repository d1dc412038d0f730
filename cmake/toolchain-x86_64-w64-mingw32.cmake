# 64-bit Windows: the plug-ins and the test programs, run under wine64 where
# it is installed. The
# -posix compilers give GoogleTest and the thread tests std::thread; every
# program links its runtime statically, so nothing needs a runtime DLL.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
find_program(VEXB_WINE64 wine64 PATHS /usr/lib/wine DOC "wine64, to run the build's programs")
if(VEXB_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VEXB_WINE64})
endif()
