# 32-bit Windows with clang and lld instead of GCC and ld: the same target,
# sysroot and resource compiler, another compiler. It builds the same DLLs from
# the same sources, to show that the models' bits do not depend on one
# compiler; the shipped DLLs are GCC's.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-i686-w64-mingw32.cmake)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-mingw32)
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -fuse-ld=lld)
endforeach()
