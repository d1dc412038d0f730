# The release holds what it says, unpacked as its users unpack it:
#   - the DLLs' zip: every deliverable of the build as built, README.txt, a
#     manifest that agrees with the build and with the files and that
#     `blockhost inspect --manifest` takes as it ships, each model's
#     reference run as in the repository (references/<model>/), and
#     SHA256SUMS that `sha256sum -c` accepts;
#   - dist/SHA256SUMS: every file of the release, accepted by sha256sum -c;
#   - the SDK's tarball: the staged SDK (SDK) file for file, every platform's
#     blockhost and imported target in it, the headers in the SDK's own
#     include root, the example block;
#   - the Debian package, unpacked without root (dpkg-deb -x): the same SDK in
#     the system layout, blockhost in usr/bin, the Windows blockhosts in
#     usr/lib/vexblocks/ (and the imported targets saying so), wine
#     recommended; the programs the tarball's, byte for byte;
#   - the Windows zip: the two Windows blockhosts and README.txt;
#   - the example block as the package ships it, built against the unpacked
#     package, found by find_package with no prefix given (the package's
#     root stands for /),
#     and checked by the blockhost of the package and of the tarball:
#     `blockhost check FOLDER --junit r.xml`, no other option.
# The unpacked files stay in WORK for the wine32 stage: WORK/deb (the
# package's root), WORK/release/NAME (the DLLs' release).
#   cmake -DZIP=... -DMANIFEST=deliverables.tsv -DDIR=bin -DBLOCKHOST=host-blockhost
#         -DMODELS=models -DDIST=dist -DSDK=sdk -DVERSION=... -DSOURCE=checkout
#         -DGENERATOR=... -DWORK=folder -P release_contents.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Revisions.cmake)
vexb_revisions(REVISION ${CMAKE_CURRENT_LIST_DIR}/../include/vexblocks/revisions.inc)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/release)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${WORK}/release
  COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(name ${ZIP} NAME)
string(REGEX REPLACE "\\.zip$" "" name "${name}")
set(folder ${WORK}/release/${name})

set(problems "")
execute_process(COMMAND sha256sum --check --strict --quiet SHA256SUMS WORKING_DIRECTORY ${folder}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  list(APPEND problems "sha256sum -c SHA256SUMS: ${out}")
endif()

# Each deliverable: its row of the release manifest, from the build's row,
# the PE check's service name count for its revision, and the file itself.
file(STRINGS ${folder}/manifest.tsv released)
list(POP_FRONT released header)
if(NOT header STREQUAL "deliverable\tmodel\trevision\tsignature\tversion\tnames\tbytes\tsha256\tvariables")
  list(APPEND problems "manifest.tsv header: ${header}")
endif()
file(STRINGS ${MANIFEST} built)
list(POP_FRONT built)
set(expected_files README.txt SHA256SUMS manifest.tsv)
foreach(row IN LISTS built)
  string(REPLACE "\t" ";" cells "${row}")
  list(GET cells 0 deliverable)
  list(GET cells 2 revision)
  list(SUBLIST cells 0 5 identity)
  list(JOIN identity "\t" identity)
  set(dll ${folder}/${deliverable}.dll)
  list(APPEND expected_files ${deliverable}.dll)
  if(NOT EXISTS ${dll})
    list(APPEND problems "no ${deliverable}.dll")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${dll} ${DIR}/${deliverable}.dll
    RESULT_VARIABLE different)
  if(different)
    list(APPEND problems "${deliverable}.dll is not the one built")
  endif()
  set(names ${REVISION_SERVICES_${revision}})
  file(SIZE ${dll} bytes)
  file(SHA256 ${dll} sha256)
  list(GET cells 5 variables)
  set(want "${identity}\t${names}\t${bytes}\t${sha256}\t${variables}")
  list(FIND released "${want}" found)
  if(found EQUAL -1)
    list(APPEND problems "manifest.tsv has no row ${want}")
  endif()

  # Its model's reference run, found as blockhost finds it: the name without
  # its _r<digits>.
  string(REGEX REPLACE "_r[0-9]+$" "" model "${deliverable}")
  foreach(run ${model}.input.csv ${model}.csv)
    set(shipped references/${model}/${run})
    if(NOT shipped IN_LIST expected_files)
      list(APPEND expected_files ${shipped})
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${folder}/${shipped} ${MODELS}/${model}/${run}
        RESULT_VARIABLE different)
      if(different)
        list(APPEND problems "${shipped} is not models/${model}/${run}")
      endif()
    endif()
  endforeach()
endforeach()

# The shipped manifest, read by inspect as an integrator reads it.
execute_process(COMMAND ${BLOCKHOST} inspect ${folder} --manifest ${folder}/manifest.tsv
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  list(APPEND problems "blockhost inspect --manifest manifest.tsv: status ${result}\n${out}")
endif()

file(GLOB_RECURSE files RELATIVE ${folder} ${folder}/*)
list(SORT files)
list(SORT expected_files)
if(NOT files STREQUAL expected_files)
  list(APPEND problems "the zip holds ${files}, not ${expected_files}")
endif()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${ZIP}:\n${text}")
endif()

# same(A B WHAT): A and B are the same bytes, or WHAT goes to PROBLEMS.
macro(same a b what)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${a} ${b} RESULT_VARIABLE different)
  if(different)
    list(APPEND problems "${what}")
  endif()
endmacro()
# holds(FOLDER FILE...): each FILE is in FOLDER.
macro(holds folder)
  foreach(file ${ARGN})
    if(NOT EXISTS ${folder}/${file})
      list(APPEND problems "no ${file} in ${folder}")
    endif()
  endforeach()
endmacro()
set(targets lib/cmake/vexblocks/vexblocksTargets-linux-64.cmake lib/cmake/vexblocks/vexblocksTargets-windows-32.cmake
  lib/cmake/vexblocks/vexblocksTargets-windows-64.cmake lib/cmake/vexblocks/vexblocksConfig.cmake
  share/vexblocks/include/vexblocks/plugin.h share/vexblocks/include/vexblocks/models/pairsplit/pairsplit.h
  share/vexblocks/framework/exports.map share/doc/vexblocks-sdk/examples/clamp/CMakeLists.txt
  share/doc/vexblocks-sdk/examples/clamp/clamp.h)

# Every file of the release, listed and accepted.
get_filename_component(zip ${ZIP} NAME)
set(tarball vexblocks-sdk-${VERSION}-linux-x86_64)
set(deb vexblocks-sdk_${VERSION}_amd64.deb)
set(windows blockhost-${VERSION}-windows)
file(STRINGS ${DIST}/SHA256SUMS listed)
list(TRANSFORM listed REPLACE "^[0-9a-f]+  " "")
if(NOT listed STREQUAL "${zip};${tarball}.tar.gz;${deb};${windows}.zip")
  list(APPEND problems "dist/SHA256SUMS lists ${listed}")
endif()
execute_process(COMMAND sha256sum --check --strict --quiet SHA256SUMS WORKING_DIRECTORY ${DIST}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  list(APPEND problems "dist: sha256sum -c SHA256SUMS: ${out}")
endif()

# The tarball: the staged SDK, file for file.
file(MAKE_DIRECTORY ${WORK}/tarball)
execute_process(COMMAND tar -xzf ${DIST}/${tarball}.tar.gz WORKING_DIRECTORY ${WORK}/tarball
  COMMAND_ERROR_IS_FATAL ANY)
set(sdk ${WORK}/tarball/${tarball})
holds(${sdk} bin/blockhost bin/windows-32/blockhost.exe bin/windows-64/blockhost.exe ${targets})
# The SDK's include root is a folder of its own: nothing in include/, which
# in a shared prefix (/usr) holds the system's headers.
if(EXISTS ${sdk}/include)
  list(APPEND problems "${tarball} has an include/ folder")
endif()
file(GLOB_RECURSE unpacked RELATIVE ${sdk} ${sdk}/*)
file(GLOB_RECURSE staged RELATIVE ${SDK} ${SDK}/*)
if(NOT unpacked STREQUAL staged)
  list(APPEND problems "the tarball holds ${unpacked}, the staged SDK ${staged}")
endif()
foreach(file IN LISTS staged)
  same(${sdk}/${file} ${SDK}/${file} "${tarball}/${file} is not the staged SDK's")
endforeach()

# The Debian package: the system layout, its programs the tarball's.
execute_process(COMMAND dpkg-deb -x ${DIST}/${deb} ${WORK}/deb COMMAND_ERROR_IS_FATAL ANY)
set(usr ${WORK}/deb/usr)
list(TRANSFORM targets PREPEND usr/ OUTPUT_VARIABLE system_targets)
holds(${WORK}/deb usr/bin/blockhost usr/lib/vexblocks/windows-32/blockhost.exe
  usr/lib/vexblocks/windows-64/blockhost.exe usr/share/doc/vexblocks-sdk/copyright ${system_targets})
if(EXISTS ${usr}/bin/windows-32 OR EXISTS ${usr}/bin/windows-64)
  list(APPEND problems "${deb} has folders in usr/bin")
endif()
same(${usr}/bin/blockhost ${sdk}/bin/blockhost "${deb}: usr/bin/blockhost is not the tarball's")
foreach(platform windows-32 windows-64)
  same(${usr}/lib/vexblocks/${platform}/blockhost.exe ${sdk}/bin/${platform}/blockhost.exe
    "${deb}: usr/lib/vexblocks/${platform}/blockhost.exe is not the tarball's")
endforeach()
execute_process(COMMAND dpkg-deb --field ${DIST}/${deb} Recommends OUTPUT_VARIABLE recommends
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT recommends STREQUAL "wine")
  list(APPEND problems "${deb} recommends \"${recommends}\", not wine")
endif()

# The Windows zip: the tarball's Windows blockhosts and README.txt.
file(MAKE_DIRECTORY ${WORK}/windows)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${DIST}/${windows}.zip WORKING_DIRECTORY ${WORK}/windows
  COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE unpacked RELATIVE ${WORK}/windows ${WORK}/windows/*)
set(expected ${windows}/README.txt ${windows}/windows-32/blockhost.exe ${windows}/windows-64/blockhost.exe)
if(NOT unpacked STREQUAL expected)
  list(APPEND problems "${windows}.zip holds ${unpacked}")
endif()
foreach(platform windows-32 windows-64)
  same(${WORK}/windows/${windows}/${platform}/blockhost.exe ${sdk}/bin/${platform}/blockhost.exe
    "${windows}.zip: ${platform}/blockhost.exe is not the tarball's")
endforeach()

# Where each SDK's imported targets say the Windows blockhosts are: a project
# that finds the package and writes down the file of each.
file(WRITE ${WORK}/targets/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(targets LANGUAGES CXX)
find_package(vexblocks ${VERSION} REQUIRED CONFIG)
foreach(platform windows-32 windows-64)
  include(\${vexblocks_DIR}/vexblocksTargets-\${platform}.cmake)
  file(GENERATE OUTPUT \${platform}.txt CONTENT $<TARGET_FILE:vexb::blockhost-\${platform}>)
endforeach()
")
foreach(layout "deb|${usr}/lib/vexblocks|-DCMAKE_FIND_ROOT_PATH=${WORK}/deb"
               "tarball|${sdk}/bin|-DCMAKE_PREFIX_PATH=${sdk}")
  string(REPLACE "|" ";" layout "${layout}")
  list(GET layout 0 what)
  list(GET layout 1 where)
  list(GET layout 2 finding)
  execute_process(COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${WORK}/targets -B ${WORK}/targets/${what}
    ${finding} -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    list(APPEND problems "find_package(vexblocks) in the ${what}: status ${result}\n${out}")
    continue()
  endif()
  foreach(platform windows-32 windows-64)
    file(READ ${WORK}/targets/${what}/${platform}.txt location)
    if(NOT location STREQUAL "${where}/${platform}/blockhost.exe")
      list(APPEND problems "the ${what}'s vexb::blockhost-${platform} is ${location}")
    endif()
  endforeach()
endforeach()

# The example block as the package ships it, built against the package,
# found with no prefix given, and checked by each unpacked blockhost as an
# integrator runs it.
set(example ${WORK}/example)
execute_process(COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${usr}/share/doc/vexblocks-sdk/examples/clamp -B ${example}
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_FIND_ROOT_PATH=${WORK}/deb -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${example} RESULT_VARIABLE result
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
endif()
if(NOT result EQUAL 0)
  list(APPEND problems "the example against the package: status ${result}\n${out}")
else()
  foreach(blockhost ${usr}/bin/blockhost ${sdk}/bin/blockhost)
    file(REMOVE ${WORK}/r.xml)
    execute_process(COMMAND ${blockhost} check ${example} --junit ${WORK}/r.xml
      RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT result EQUAL 0 OR NOT EXISTS ${WORK}/r.xml)
      list(APPEND problems "${blockhost} check ${example} --junit r.xml: status ${result}\n${out}")
    endif()
  endforeach()
endif()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${DIST}:\n${text}")
endif()
