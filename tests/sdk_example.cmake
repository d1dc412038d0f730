# The example block (examples/clamp, both revisions) built as its author
# builds it, following docs/writing-blocks.md: the SDKs of BUILDS installed
# into one fresh prefix, the example as it ships there
# (share/doc/vexblocks-sdk/examples/clamp) found against it with find_package,
# natively and, with TOOLCHAIN, with the SDK's own toolchain file; each build's own ctest
# (inspect_<name> and check_<name>) must pass.
#   cmake -DBUILDS=build|build... -DSOURCE=checkout -DWORK=folder -DGENERATOR=...
#         [-DTOOLCHAIN=toolchain-file-name -DWINEPREFIX=prefix [-DPE_CHECK=host-blockhost -DOBJDUMP=...]]
#         -P sdk_example.cmake
#
# WORK/sdk is the prefix, WORK/native and WORK/windows the example's builds.
# Natively the example is built as a project of 1.0 wrote it, with the bare
# include "block_instance.h" where it has <vexblocks/block_instance.h> (the
# other builds take it as it is, so the installed SDK is held to both); its
# values are run through the installed blockhost; its plug-ins are built once
# more with the SDK taken from this checkout through FetchContent; and an SDK
# of another version refuses to be installed into the prefix; a project with
# headers of its own named model.h, plugin.h and variables.h builds; clang-cl
# is refused at configure. With
# TOOLCHAIN the Windows build's tests run under wine in
# WINEPREFIX; a build of the native SDK among BUILDS is built for too (two
# platforms' SDKs in one prefix); with PE_CHECK the DLLs, left in
# WORK/windows, go through the deliverables' PE check as well.

# run(command...): runs it, stops the test when it fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: status ${result}\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

# build(folder options...): configures and builds the example (the folder
# EXAMPLE) there and runs its tests.
function(build folder)
  string(TIMESTAMP start "%s")
  run(${CMAKE_COMMAND} -G ${GENERATOR} -S ${EXAMPLE} -B ${folder}
      -DCMAKE_BUILD_TYPE=Release ${ARGN})
  run(${CMAKE_COMMAND} --build ${folder})
  string(TIMESTAMP built "%s")
  run(${CMAKE_CTEST_COMMAND} --test-dir ${folder} -j 2 --output-on-failure)
  string(TIMESTAMP tested "%s")
  math(EXPR build_seconds "${built} - ${start}")
  math(EXPR test_seconds "${tested} - ${built}")
  message(STATUS "${folder}: configure and build ${build_seconds} s, ctest ${test_seconds} s")
endfunction()

string(REPLACE "|" ";" BUILDS "${BUILDS}")
file(REMOVE_RECURSE ${WORK})
set(sdk ${WORK}/sdk)
foreach(build IN LISTS BUILDS)
  run(${CMAKE_COMMAND} --install ${build} --prefix ${sdk})
endforeach()
set(package ${sdk}/lib/cmake/vexblocks)
# The example as the SDK ships it, which the walkthrough builds.
set(shipped_example ${sdk}/share/doc/vexblocks-sdk/examples/clamp)
foreach(file CMakeLists.txt clamp.h)
  if(NOT EXISTS ${shipped_example}/${file})
    message(FATAL_ERROR "the installed SDK holds no ${shipped_example}/${file}")
  endif()
endforeach()
set(EXAMPLE ${shipped_example})

if(TOOLCHAIN)
  if(EXISTS ${sdk}/bin/blockhost)
    build(${WORK}/native -DCMAKE_PREFIX_PATH=${sdk})
  endif()
  build(${WORK}/windows --toolchain ${package}/${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${sdk}
        -DVEXB_WINEPREFIX=${WINEPREFIX})
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK}/windows -N OUTPUT_VARIABLE listed)
  foreach(test inspect_clamp_r1 inspect_clamp_r2 check_clamp_r1 check_clamp_r2)
    if(NOT listed MATCHES "${test}\n")
      message(FATAL_ERROR "the Windows build of the example has no test ${test}:\n${listed}")
    endif()
  endforeach()
  if(PE_CHECK)
    run(${CMAKE_COMMAND} -DBLOCKHOST=${PE_CHECK} -DOBJDUMP=${OBJDUMP}
        -DMANIFEST=${WORK}/windows/deliverables.tsv -DDIR=${WORK}/windows
        -P ${SOURCE}/tests/pe_check.cmake)
  endif()
  return()
endif()

# The example as 1.0 included the framework: bare names.
file(COPY ${EXAMPLE}/ DESTINATION ${WORK}/clamp-1.0)
file(READ ${EXAMPLE}/clamp.h header)
string(REPLACE "#include <vexblocks/block_instance.h>" "#include \"block_instance.h\"" bare "${header}")
if(bare STREQUAL header)
  message(FATAL_ERROR "${EXAMPLE}/clamp.h does not include <vexblocks/block_instance.h>")
endif()
file(WRITE ${WORK}/clamp-1.0/clamp.h "${bare}")
set(EXAMPLE ${WORK}/clamp-1.0)
build(${WORK}/native -DCMAKE_PREFIX_PATH=${sdk})
set(EXAMPLE ${shipped_example})

# The same example with the SDK from this checkout: find_package redirected
# to FetchContent, which takes the checkout as a subproject. Only the two
# plug-ins are built (their values are checked below): the subproject's
# blockhost, which its tests would need, is the one installed above.
file(WRITE ${WORK}/fetch.cmake "include(FetchContent)
FetchContent_Declare(vexblocks SOURCE_DIR ${SOURCE} OVERRIDE_FIND_PACKAGE)
")
run(${CMAKE_COMMAND} -G ${GENERATOR} -S ${EXAMPLE} -B ${WORK}/fetch -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_PROJECT_TOP_LEVEL_INCLUDES=${WORK}/fetch.cmake)
run(${CMAKE_COMMAND} --build ${WORK}/fetch --target clamp_r1 clamp_r2)

# The clamp's values, bit for bit: blockhost prints each double as the
# shortest text that reads back to the same bits.
#   V2 value   V3 lower   V4 upper   V5 result
set(cases
  "5 0 10 5"           # inside: passes
  "-3 0 10 0"          # below: the lower bound
  "12 0 10 10"         # above: the upper bound
  "5 7 3 3"            # bounds crossed: the upper bound
  "-0 0 10 -0"         # -0 is not below +0: passes with its sign
  "0 -0 -0 0"          # nor +0 above -0
  "nan 0 10 nan"       # a NaN value passes
  "-nan 0 10 -nan"     # with its sign
  "-3 nan 10 -3"       # a NaN lower bound limits nothing
  "12 0 nan 12"        # nor a NaN upper bound
  "-inf -1 inf -1"     # infinite values and bounds
  "5e-324 0 0 0")      # the least subnormal is above 0
foreach(plugin ${WORK}/native/clamp_r1.so ${WORK}/native/clamp_r2.so ${WORK}/fetch/clamp_r2.so)
  foreach(case IN LISTS cases)
    separate_arguments(values UNIX_COMMAND "${case}")
    list(GET values 0 x)
    list(GET values 1 low)
    list(GET values 2 high)
    execute_process(COMMAND ${sdk}/bin/blockhost run ${plugin} --format csv
                            --set V2=${x} --set V3=${low} --set V4=${high}
                    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    list(JOIN values "," row)
    if(NOT result EQUAL 0 OR NOT out MATCHES "\n1,0,0,${row}\n?$")
      message(SEND_ERROR "${plugin}: clamp(${x}, ${low}, ${high}) should give the row "
                         "1,0,0,${row}; status ${result}\n${out}${err}")
    endif()
  endforeach()
endforeach()

# A shipped model named by its header alone, as a plug-in project names it:
# the installed SDK keeps each model in a folder of its own, where
# vexb_add_plugin finds it (the configure reads the model by compiling it).
file(WRITE ${WORK}/shipped/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(shipped LANGUAGES CXX)
find_package(vexblocks 1.0 REQUIRED CONFIG)
vexb_add_plugin(shipped_r2 MODEL vexb::models::PairSplit HEADER pairsplit.h REVISION 2)
")
run(${CMAKE_COMMAND} -G ${GENERATOR} -S ${WORK}/shipped -B ${WORK}/shipped/build -DCMAKE_PREFIX_PATH=${sdk})
file(READ ${WORK}/shipped/build/deliverables.tsv manifest)
if(NOT manifest MATCHES "\nshipped_r2\tvexb::models::PairSplit\t2\t{SSDDDDDDDDD}\t")
  message(SEND_ERROR "HEADER pairsplit.h against the installed SDK should give pair split's row:\n${manifest}")
endif()

# A plug-in project whose own headers on its include path take the names of
# the framework's (model.h, plugin.h, variables.h): the SDK puts its include
# root alone on its users' path, where its headers are <vexblocks/...>, so the
# project's names find the project's files, the framework's own includes
# find the framework's, and the plug-in builds and passes its checks. (With
# the SDK's header folder on the path, the plug-in's source found the
# project's plugin.h.)
set(own ${WORK}/own)
file(REMOVE_RECURSE ${own})
file(COPY ${SOURCE}/tests/own_names_project/ DESTINATION ${own})
set(EXAMPLE ${own})
build(${own}/build -DCMAKE_PREFIX_PATH=${sdk})
set(EXAMPLE ${shipped_example})

# A compiler the SDK does not support stops the configure with the SDK's
# statement of those it does: clang-cl, with its MSVC command line, for
# 32-bit Windows (the compiler's own check links nothing: no Windows SDK
# here).
find_program(clang_cl NAMES clang-cl clang-cl-19 clang-cl-14 REQUIRED)
execute_process(COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${EXAMPLE} -B ${WORK}/clang-cl
                        -DCMAKE_CXX_COMPILER=${clang_cl} -DCMAKE_SYSTEM_NAME=Windows
                        -DCMAKE_CXX_COMPILER_TARGET=i686-pc-windows-msvc
                        -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DCMAKE_PREFIX_PATH=${sdk}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[ \n]+" " " out "${out}")
if(result EQUAL 0 OR NOT out MATCHES "clang-cl [0-9.]+ .* cannot build plug-ins. The SDK supports GCC 12 or later.*MSVC and clang-cl are not supported")
  message(SEND_ERROR "the example configured with clang-cl should stop with the SDK's statement: status ${result}\n${out}")
endif()

# find_package accepts this SDK (1.0.0) for 1.0 and nothing newer or of
# another major version.
#   requested version | found
set(versions "1.0|1" "1.0.0|1" "1.1|0" "2.0|0" "0.9|0")
foreach(case IN LISTS versions)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 requested)
  list(GET case 1 expected)
  file(WRITE ${WORK}/version/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(version LANGUAGES CXX)
find_package(vexblocks ${requested} CONFIG)
message(STATUS \"found: \${vexblocks_FOUND}\")
")
  execute_process(COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${WORK}/version
                          -B ${WORK}/version/build -DCMAKE_PREFIX_PATH=${sdk}
                  OUTPUT_VARIABLE out ERROR_QUIET)
  if(NOT out MATCHES "found: ${expected}\n")
    message(SEND_ERROR "find_package(vexblocks ${requested}) should give found ${expected}:\n${out}")
  endif()
endforeach()

# A prefix that holds another version of the SDK keeps it: the install
# refuses, says why, and copies nothing.
set(other ${WORK}/other)
file(WRITE ${other}/lib/cmake/vexblocks/vexblocksConfigVersion.cmake "set(PACKAGE_VERSION \"0.9.0\")\n")
list(GET BUILDS 0 build)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${other}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0 OR NOT out MATCHES "holds the vexblocks SDK 0.9.0" OR EXISTS ${other}/include)
  message(SEND_ERROR "installing over SDK 0.9.0 should refuse: status ${result}\n${out}")
endif()
