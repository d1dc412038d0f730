# The SDK's registry: where a build's SDK files and blockhosts are, what runs
# its programs, and the platform names the SDK gives its blockhosts. Included
# by Plugins.cmake.
#
# vexb_sdk(HEADERS dir MODELS dir SOURCES dir EXPORTS_MAP file [BLOCKHOST
# target] [HOST_BLOCKHOST target]): where the SDK's files are (HEADERS is the
# include root, the folder that holds vexblocks/ and nothing else: the
# framework's headers, and, as the SDK installs them, the models in
# vexblocks/models/; a checkout's models are in MODELS, which the build maps
# there), the blockhost built
# for the build's platform, and one built for the build machine where that is
# another (none where the SDK has no such blockhost); said once per
# build before any plug-in, by this repository's top level or by the
# installed package. The functions read it back from global properties, never
# from variables of the scope that included this file.
#
# vexb_platform(<variable> [HOST]): the platform a blockhost is built for, as
# the SDK names it: linux-64, windows-32, ...; with HOST, the build machine's.

include_guard(GLOBAL)

# _vexb_require_supported_compiler(): the compilers that build plug-ins are
# GCC and Clang with their GNU command line (the flags of the SDK's targets
# are theirs), natively on Linux and as MinGW-w64 cross compilers for
# Windows, at the versions the project builds and tests with; any other is
# refused at configure, with that statement.
function(_vexb_require_supported_compiler)
  set(statement "GCC 12 or later, or Clang 14 or later with its GNU command line (clang++, not clang-cl): \
natively on Linux, and for Windows as MinGW-w64 cross compilers through the SDK's toolchain files \
(i686-w64-mingw32-g++, x86_64-w64-mingw32-g++, clang++ --target=i686-w64-mingw32). MSVC and clang-cl are not \
supported")
  set(id "${CMAKE_CXX_COMPILER_ID}")
  set(version "${CMAKE_CXX_COMPILER_VERSION}")
  set(supported OFF)
  if(id STREQUAL "GNU" AND version VERSION_GREATER_EQUAL 12)
    set(supported ON)
  elseif(id STREQUAL "Clang" AND version VERSION_GREATER_EQUAL 14
         AND NOT CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC")
    set(supported ON)
  endif()
  if(NOT supported)
    set(compiler "${id} ${version}")
    if(CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC" AND id STREQUAL "Clang")
      set(compiler "clang-cl ${version}")
    elseif(id STREQUAL "")
      set(compiler "no C++ compiler (enable CXX in the project's languages)")
    endif()
    message(FATAL_ERROR "vexblocks: ${compiler} (${CMAKE_CXX_COMPILER}) cannot build plug-ins. "
                        "The SDK supports ${statement}.")
  endif()
endfunction()

function(vexb_sdk)
  get_property(known GLOBAL PROPERTY VEXB_SDK_SOURCES SET)
  if(known)
    return()
  endif()
  set(keys HEADERS MODELS SOURCES EXPORTS_MAP BLOCKHOST HOST_BLOCKHOST)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "${keys}" "")
  foreach(key IN LISTS keys)
    set_property(GLOBAL PROPERTY VEXB_SDK_${key} "${arg_${key}}")
  endforeach()

  # What every user of the framework's headers needs, plug-in or host: C++20;
  # every double operation rounded to double as the models require (no fused
  # multiply-add, SSE2 rather than x87 arithmetic on 32-bit x86); and, for
  # clang, more constant-evaluation steps than its default for the service
  # list's compile-time checks (GCC's limit is far higher).
  #
  # Its include path is the SDK's include root alone, a folder that holds
  # nothing but vexblocks/: the framework's headers are <vexblocks/plugin.h>
  # and so on, the models <vexblocks/models/<name>/<name>.h>, and no header of
  # the SDK takes a name of its users' own (their model.h or plugin.h), nor
  # a system folder (/usr/include) a cross compiler's. The framework's headers
  # include each other relative to their own folder. Where the include root
  # holds no vexblocks/models/ (a checkout keeps the models in MODELS), the
  # build maps them into an include root of its own, a header for each that
  # includes the model's own file: no link in the checkout is needed.
  _vexb_require_supported_compiler()
  set(roots ${arg_HEADERS})
  if(arg_MODELS AND NOT IS_DIRECTORY ${arg_HEADERS}/vexblocks/models)
    set(root ${CMAKE_BINARY_DIR}/vexb-models)
    file(GLOB_RECURSE models CONFIGURE_DEPENDS RELATIVE ${arg_MODELS} ${arg_MODELS}/*.h)
    foreach(model IN LISTS models)
      file(CONFIGURE OUTPUT ${root}/vexblocks/models/${model} @ONLY
        CONTENT "// The build's map of a model's header into the SDK's include root.\n#include \"${arg_MODELS}/${model}\"\n")
    endforeach()
    list(APPEND roots ${root})
  endif()
  set_property(GLOBAL PROPERTY VEXB_SDK_INCLUDE_ROOTS ${roots})
  add_library(vexb_headers INTERFACE)
  target_include_directories(vexb_headers INTERFACE ${roots})
  target_compile_features(vexb_headers INTERFACE cxx_std_20)
  target_compile_options(vexb_headers INTERFACE -ffp-contract=off
    $<$<CXX_COMPILER_ID:Clang,AppleClang>:-fconstexpr-steps=50000000>)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86|X86)$")
    set_property(GLOBAL PROPERTY VEXB_X86_32 ON)
    target_compile_options(vexb_headers INTERFACE -msse2 -mfpmath=sse)
  endif()

  # What runs the build's programs: nothing natively; a cross build's
  # emulator; for a Windows build without one, wine where it is installed.
  set(runner "")
  set(off_because "")
  if(CMAKE_CROSSCOMPILING)
    if(CMAKE_CROSSCOMPILING_EMULATOR)
      set(runner ${CMAKE_CROSSCOMPILING_EMULATOR})
    elseif(WIN32)
      if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(wine wine)
      else()
        set(wine wine64)
      endif()
      find_program(VEXB_WINE NAMES ${wine} PATHS /usr/lib/wine DOC "wine, to run the plug-ins of this Windows build")
      if(VEXB_WINE)
        set(runner ${VEXB_WINE})
      else()
        set(off_because "no ${wine} found to run Windows plug-ins (Debian: wine32:i386 or wine64)")
      endif()
    else()
      set(off_because "a cross build without CMAKE_CROSSCOMPILING_EMULATOR cannot run its plug-ins")
    endif()
  endif()
  if(NOT arg_BLOCKHOST AND NOT off_because)
    vexb_platform(platform)
    set(off_because "the SDK has no blockhost for ${platform}; install one from a build for it")
  endif()
  set_property(GLOBAL PROPERTY VEXB_SDK_RUNNER "${runner}")
  set(can_run ON)
  if(off_because)
    set(can_run OFF)
  endif()
  option(VEXB_CHECK_PLUGINS "Test every plug-in with blockhost check" ${can_run})
  if(VEXB_CHECK_PLUGINS AND off_because)
    message(FATAL_ERROR "VEXB_CHECK_PLUGINS is on, but ${off_because}; turn it off")
  elseif(NOT VEXB_CHECK_PLUGINS AND off_because AND PROJECT_IS_TOP_LEVEL AND NOT VEXB_SDK_ONLY)
    message(STATUS "vexblocks: no check_<plug-in> tests: ${off_because}")
  endif()

  # Under qemu-user, which runs 32-bit x86 programs where the kernel cannot, a
  # 32-bit wine process cannot start a second thread: the threads check is
  # left out there, and says so.
  set(options "")
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND runner)
    file(GLOB handlers /proc/sys/fs/binfmt_misc/*)
    list(FILTER handlers EXCLUDE REGEX "/(register|status)$")
    foreach(handler IN LISTS handlers)
      file(STRINGS ${handler} lines LIMIT_COUNT 8)
      if(lines MATCHES "interpreter [^;]*qemu-i386" AND lines MATCHES "magic 7f454c46010101000000000000000000020003")
        set(options --skip threads)
        message(STATUS "vexblocks: 32-bit programs run under qemu-i386 here, where a 32-bit wine process "
                       "cannot start threads: check_<plug-in> skips the threads check")
      endif()
    endforeach()
  endif()
  set(VEXB_CHECK_OPTIONS "${options}" CACHE STRING "More options for every check_<plug-in> test's blockhost check")
  set(VEXB_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH
      "The wine prefix of this build's tests, made by the test vexb_wine_prefix when missing")
endfunction()

function(vexb_platform variable)
  set(system ${CMAKE_SYSTEM_NAME})
  math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
  if(ARGV1 STREQUAL "HOST")
    set(system ${CMAKE_HOST_SYSTEM_NAME})
    set(bits 64)
    if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(i.86|x86|X86)$")
      set(bits 32)
    endif()
  endif()
  string(TOLOWER "${system}-${bits}" platform)
  set(${variable} ${platform} PARENT_SCOPE)
endfunction()
