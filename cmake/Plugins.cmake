# The plug-in build, the same for this repository and for the installed SDK.
#
# vexb_add_plugin(<name> MODEL <class> HEADER <file> REVISION <1|2> [REFERENCES <folder>])
#
#   Builds plug-in <name> from model <class> (its C++ name, namespace included,
#   e.g. vexb::models::PairSplit), declared in <file>, with framework revision
#   1 or 2: <name>.dll on Windows, <name>.so elsewhere, exporting only
#   vexbcppBlockEntryPoint. <file> is looked up relative to the calling
#   CMakeLists.txt's folder, then in the SDK's models folder and in its
#   folder of that model (models/<stem>/<file>); the model must
#   state its variables (kVariables) or its signature (kSignature), which the
#   configure reads by compiling the header (_vexb_read_model, in
#   ModelProbe.cmake). A wrong call stops the configure with a message.
#
#   Everything the plug-in needs to be built as the host requires comes with
#   the target: C++20, no fused multiply-add, SSE2 arithmetic and a realigned
#   stack on 32-bit x86, no exceptions or RTTI, nothing exported but the entry
#   point, and on Windows the runtime linked in, the loader's hardening flags
#   and a version resource (the calling project's name and version). Model
#   code is compiled with -Wall -Wextra, and a value used uninitialised where
#   the compiler knows it for certain is an error. The framework's sources
#   are compiled once per build into the OBJECT library vexb_framework, on
#   first use.
#
#   Each plug-in is recorded in the global property VEXB_DELIVERABLES, in the
#   target properties VEXB_MODEL, VEXB_MODEL_HEADER (the header's full path),
#   VEXB_REVISION, VEXB_SIGNATURE, VEXB_VARIABLES (name:role of each
#   variable, a list; empty for a model that states a bare signature) and
#   VEXB_REFERENCES (the REFERENCES folder's full path, or empty), and as a
#   row of
#   ${CMAKE_BINARY_DIR}/deliverables.tsv (deliverable, model, revision,
#   signature, version, variables: name:role of each, separated by commas).
#
#   Each plug-in gets ctest tests where this build can run a blockhost:
#   inspect_<name>, `blockhost inspect` of the built file held to its row of
#   deliverables.tsv (no loader needed: a blockhost of the build machine reads
#   a Windows DLL); and with VEXB_CHECK_PLUGINS, check_<name>, `blockhost
#   check` of the file, which passes when every check does. VEXB_CHECK_PLUGINS
#   is on by default where the build can run its plug-ins: natively, or a
#   Windows build through CMAKE_CROSSCOMPILING_EMULATOR or wine found on this
#   machine, which then runs in a prefix of the build folder made once by the
#   test vexb_wine_prefix (VEXB_WINEPREFIX); with an installed SDK, whose
#   blockhost of the build machine starts the Windows workers installed beside
#   it, check_<name> runs them as a user's `blockhost check` does, in
#   blockhost's own wine prefix (or WINEPREFIX, when set). VEXB_CHECK_OPTIONS are added to
#   every check_<name> command. With REFERENCES (a folder, relative to the
#   calling CMakeLists.txt's), check_<name> holds the plug-in to the reference
#   run in it as well (`blockhost check --references <folder>`): <name>.input.csv
#   and <name>.csv, or the same without a trailing _r<digits> (clamp.csv for
#   clamp_r1), in the folder or in its subfolder of that name; a folder
#   without such a run stops the configure.
#
# vexb_build_plugin(<name> <source>): the library of a plug-in from a source
# that uses VEXB_DEFINE_PLUGIN, built as vexb_add_plugin builds it (tests use
# it for plug-ins that are not models).
#
# The SDK's other functions, each in a file of its own beside this one, which
# both this repository and the installed package include through this file:
#   SdkRegistry.cmake  vexb_sdk, said once per build before any plug-in, and
#                      vexb_platform
#   ModelProbe.cmake   the model's signature and variables, read by the
#                      build's compiler at configure time
#   WineTests.cmake    vexb_wine_tests, the wine prefix of a build's tests
#   Revisions.cmake    vexb_revisions, the framework's revisions

include_guard(GLOBAL)

include(${CMAKE_CURRENT_LIST_DIR}/SdkRegistry.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/ModelProbe.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/WineTests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Revisions.cmake)

# The compile options of plug-in code, the framework's objects included.
function(_vexb_plugin_code target)
  target_link_libraries(${target} PRIVATE vexb_headers)
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  # The warnings that find a model's commonest faults, the model's own file
  # and line named. A value used uninitialised is an error where the compiler
  # knows it from the code as written (GCC's -Wuninitialized; clang's, which
  # takes in "sometimes uninitialized" on some path); GCC's "may be used
  # uninitialized" depends on its optimiser, can be wrong, and points into the
  # framework's accessor (the model's line in its notes): it stays a warning.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror=uninitialized
    $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized>)
  # A 32-bit Windows caller keeps the stack 4-byte aligned only: every
  # function of a plug-in that needs more (SSE values kept on the stack)
  # realigns its own frame, the entry point and DllMain included, and no other
  # function pays for it. (MinGW's compilers do this by default; the -m32 Linux
  # build needs it said.)
  get_property(x86_32 GLOBAL PROPERTY VEXB_X86_32)
  if(x86_32)
    target_compile_options(${target} PRIVATE -mstackrealign)
  endif()
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(vexb_build_plugin name source)
  get_property(sources GLOBAL PROPERTY VEXB_SDK_SOURCES)
  if(NOT sources)
    message(FATAL_ERROR "vexb_build_plugin(${name}): vexb_sdk() was not called")
  endif()
  if(NOT TARGET vexb_framework)
    if(WIN32)
      set(platform ${sources}/platform_win.cpp)
    else()
      set(platform ${sources}/platform_posix.cpp)
    endif()
    add_library(vexb_framework OBJECT
      ${sources}/service_table.cpp ${sources}/library_attach.cpp ${platform})
    _vexb_plugin_code(vexb_framework)
  endif()

  add_library(${name} MODULE ${source} $<TARGET_OBJECTS:vexb_framework>)
  _vexb_plugin_code(${name})
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(WIN32)
    # The runtime goes into the DLL: it may import from Windows DLLs only.
    # The loader may place the image at any address and never executes its
    # data, as hardening scanners expect it to say. A 32-bit image also says
    # that it has no SEH handler, which is true: nothing in it, framework or
    # runtime, registers one in the handler chain at %fs:0, and the PE check
    # reads the code to keep it so.
    set_target_properties(${name} PROPERTIES SUFFIX ".dll")
    target_link_options(${name} PRIVATE
      -static -static-libgcc -static-libstdc++ -s -Wl,--no-insert-timestamp
      -Wl,--dynamicbase -Wl,--nxcompat)
    get_property(x86_32 GLOBAL PROPERTY VEXB_X86_32)
    if(x86_32)
      target_link_options(${name} PRIVATE -Wl,--no-seh)
    endif()
  else()
    get_property(exports_map GLOBAL PROPERTY VEXB_SDK_EXPORTS_MAP)
    set_target_properties(${name} PROPERTIES SUFFIX ".so")
    target_link_options(${name} PRIVATE -Wl,--version-script=${exports_map})
    # Every symbol resolved at link time, except in sanitizer builds
    # (VEXB_SANITIZE set): there the sanitizer runtime lives in the host
    # program and is found at load.
    if(NOT VEXB_SANITIZE)
      target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${exports_map})
    target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
  endif()
endfunction()

# _vexb_resource(<name> <file.rc> <text> [<input>...]): the resource script
# <text> (which may name <input> files) compiled by windres
# (CMAKE_RC_COMPILER) into an object of plug-in <name>, so that the calling
# project needs no RC language of its own.
function(_vexb_resource name rc text)
  if(NOT CMAKE_RC_COMPILER)
    message(FATAL_ERROR "plug-in ${name}: set CMAKE_RC_COMPILER (windres) for the DLL's resources, "
                        "as the SDK's toolchain files do")
  endif()
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${rc})
  file(CONFIGURE OUTPUT ${rc} CONTENT "${text}" @ONLY)
  add_custom_command(OUTPUT ${rc}.o
    COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${rc} -o ${rc}.o
    DEPENDS ${rc} ${ARGN} VERBATIM)
  target_sources(${name} PRIVATE ${rc}.o)
endfunction()

# The version resource of a Windows plug-in, what an integrator reads in the
# file's properties: FILEVERSION and PRODUCTVERSION from VERSION, the
# description, the file's own name and the project's.
function(_vexb_version_resource name version description)
  string(REGEX MATCHALL "[0-9]+" numbers "${version}.0.0.0")
  list(SUBLIST numbers 0 4 numbers)
  list(JOIN numbers "," binary)
  # 0x40004 is VOS_NT_WINDOWS32, 0x2 VFT_DLL; the strings are U.S. English,
  # Unicode (040904b0).
  _vexb_resource(${name} ${name}.rc
"1 VERSIONINFO
FILEVERSION ${binary}
PRODUCTVERSION ${binary}
FILEFLAGSMASK 0x3f
FILEFLAGS 0x0
FILEOS 0x40004
FILETYPE 0x2
FILESUBTYPE 0x0
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904b0\"
    BEGIN
      VALUE \"FileDescription\", \"${description}\"
      VALUE \"FileVersion\", \"${version}\"
      VALUE \"InternalName\", \"${name}\"
      VALUE \"OriginalFilename\", \"${name}.dll\"
      VALUE \"ProductName\", \"${PROJECT_NAME}\"
      VALUE \"ProductVersion\", \"${version}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")
endfunction()

# _vexb_describe(<name> <model> <signature> <variables>): plug-in <name>
# carries the description of its variables (name:role each, a list) as data,
# never as an export: the text that `blockhost inspect` and the other commands
# read, in an RCDATA resource of a PE image or the section .vexb_description
# of an ELF object.
function(_vexb_describe name model signature variables)
  set(text "vexblocks description 1\nmodel ${model}\nsignature ${signature}\n")
  set(k 0)
  foreach(variable IN LISTS variables)
    string(REPLACE ":" ";" parts "${variable}")
    list(GET parts 0 variable_name)
    list(GET parts 1 role)
    string(APPEND text "V${k} ${role} ${variable_name}\n")
    math(EXPR k "${k} + 1")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}.description)
  file(CONFIGURE OUTPUT ${file} CONTENT "${text}" @ONLY)
  if(WIN32)
    _vexb_resource(${name} ${name}.description.rc "VEXB_DESCRIPTION RCDATA \"${file}\"\n" ${file})
  else()
    string(REPLACE "\n" "\\n" literal "${text}")
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}_description.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT
"// What plug-in ${name} says of its variables, for the tools that read its file.
[[gnu::used, gnu::section(\".vexb_description\")]] static const char kDescription[] =
    \"${literal}\";
" @ONLY)
    target_sources(${name} PRIVATE ${source})
  endif()
endfunction()

# _vexb_reference_folder(<call> <name> <folder> <variable>): REFERENCES
# <folder> of plug-in <name> as a full path, relative to the calling folder,
# which must hold the plug-in's reference run where `blockhost check
# --references` looks for it: <stem>.input.csv and <stem>.csv in the folder
# or in its subfolder <stem>, the stem being <name> or <name> without a
# trailing _r<digits>. A check that found none would skip the reference and
# pass, so the configure stops instead.
function(_vexb_reference_folder call name folder variable)
  get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT IS_DIRECTORY "${folder}")
    message(FATAL_ERROR "${call}: REFERENCES ${folder}: no such folder")
  endif()
  set(stems ${name})
  if(name MATCHES "^(.+)_r[0-9]+$")
    list(APPEND stems ${CMAKE_MATCH_1})
  endif()
  set(looked "")
  foreach(stem IN LISTS stems)
    foreach(place ${folder} ${folder}/${stem})
      if(EXISTS ${place}/${stem}.input.csv AND EXISTS ${place}/${stem}.csv)
        set(${variable} ${folder} PARENT_SCOPE)
        return()
      endif()
    endforeach()
    list(APPEND looked "${stem}.input.csv and ${stem}.csv")
  endforeach()
  list(JOIN looked ", or " looked)
  message(FATAL_ERROR "${call}: REFERENCES ${folder} holds no reference run for ${name}: "
                      "${looked}, in the folder or in its subfolder of that name")
endfunction()

# _vexb_model_plugin(<call> <name> <model> <header> <revision> <signature var>
# <variables var>): plug-in <name> of the model declared in <header> (a full
# path), built and described as its variables say; the signature and the
# variables (name:role each, a list), as the compiler read them.
function(_vexb_model_plugin call name model header revision signature_var variables_var)
  # The model's signature and variables, as the compiler reads them.
  _vexb_read_model("${call}" "${model}" ${header} signature variables)
  if(NOT signature MATCHES "^{[SD]*}$")
    message(FATAL_ERROR "${call}: ${header} states the signature \"${signature}\"; "
                        "a signature is '{', S and D letters, '}'")
  endif()

  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT
"// Plug-in ${name}: model ${model}, framework revision ${revision}.
#include <vexblocks/plugin.h>
#include \"${header}\"
VEXB_DEFINE_PLUGIN(${model}, ${revision})
static_assert(vexb::SameText(vexb::ModelBlock<${model}>::kSignature.text, \"${signature}\"),
              \"the model's signature is not the one this build recorded: configure again\");
" @ONLY)
  vexb_build_plugin(${name} ${source})
  # A model header of SDK 1.0 includes "block_instance.h" by that bare name:
  # the compat folder holds that one file and nothing else, after the
  # project's own folders.
  get_property(headers GLOBAL PROPERTY VEXB_SDK_HEADERS)
  target_include_directories(${name} AFTER PRIVATE ${headers}/vexblocks/compat)
  if(variables)
    _vexb_describe(${name} ${model} ${signature} "${variables}")
  endif()
  set(${signature_var} "${signature}" PARENT_SCOPE)
  set(${variables_var} "${variables}" PARENT_SCOPE)
endfunction()

function(vexb_add_plugin)
  set(form "vexb_add_plugin(<name> MODEL <class> HEADER <file> REVISION <1|2> [REFERENCES <folder>])")
  set(required MODEL HEADER REVISION)
  set(keywords ${required} REFERENCES)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "${keywords}" "")
  set(name "${ARGV0}")
  if(name STREQUAL "" OR name IN_LIST keywords)
    message(FATAL_ERROR "vexb_add_plugin: no plug-in name; the form is ${form}")
  endif()
  set(call "vexb_add_plugin(${name})")
  if(arg_UNPARSED_ARGUMENTS)
    list(JOIN arg_UNPARSED_ARGUMENTS " " unknown)
    message(FATAL_ERROR "${call}: unknown argument(s) ${unknown}; the form is ${form}")
  endif()
  foreach(keyword IN LISTS keywords)
    if(keyword IN_LIST arg_KEYWORDS_MISSING_VALUES)
      message(FATAL_ERROR "${call}: ${keyword} without a value; the form is ${form}")
    elseif(NOT DEFINED arg_${keyword} AND keyword IN_LIST required)
      message(FATAL_ERROR "${call}: no ${keyword} given; the form is ${form}")
    endif()
  endforeach()
  get_property(headers GLOBAL PROPERTY VEXB_SDK_HEADERS)
  vexb_revisions(revisions ${headers}/vexblocks/revisions.inc)
  if(NOT arg_REVISION IN_LIST revisions)
    list(JOIN revisions ", " known)
    message(FATAL_ERROR "${call}: REVISION ${arg_REVISION}: the framework has revisions ${known}")
  endif()

  # The header, from the calling folder or the SDK's models: a model is a
  # folder of its own there, models/<stem>/<stem>.h, so HEADER pairsplit.h
  # is models/pairsplit/pairsplit.h (and models/pairsplit.h, where a folder
  # of models holds its headers side by side, is taken too).
  get_property(models GLOBAL PROPERTY VEXB_SDK_MODELS)
  get_filename_component(stem "${arg_HEADER}" NAME_WE)
  set(header "")
  foreach(folder ${CMAKE_CURRENT_SOURCE_DIR} ${models} ${models}/${stem})
    if(EXISTS ${folder}/${arg_HEADER} AND NOT IS_DIRECTORY ${folder}/${arg_HEADER})
      get_filename_component(header ${folder}/${arg_HEADER} ABSOLUTE)
      break()
    endif()
  endforeach()
  if(NOT header)
    message(FATAL_ERROR "${call}: HEADER ${arg_HEADER} is found neither in "
                        "${CMAKE_CURRENT_SOURCE_DIR} nor in ${models} or ${models}/${stem}")
  endif()

  set(references "")
  if(DEFINED arg_REFERENCES)
    _vexb_reference_folder("${call}" ${name} "${arg_REFERENCES}" references)
  endif()

  string(REGEX REPLACE "^.*::" "" class "${arg_MODEL}")
  _vexb_model_plugin("${call}" ${name} "${arg_MODEL}" ${header} ${arg_REVISION} signature variables)

  # The plug-in's version is its project's (0.0.0 for a project without one).
  set(version 0.0.0)
  if(PROJECT_VERSION)
    set(version ${PROJECT_VERSION})
  endif()
  if(WIN32)
    _vexb_version_resource(${name} ${version} "${class} block, framework revision ${arg_REVISION}")
  endif()

  # The build's records: the first plug-in of a configure starts the manifest.
  set(manifest ${CMAKE_BINARY_DIR}/deliverables.tsv)
  get_property(recorded GLOBAL PROPERTY VEXB_DELIVERABLES SET)
  if(NOT recorded)
    file(WRITE ${manifest} "deliverable\tmodel\trevision\tsignature\tversion\tvariables\n")
    set_property(GLOBAL PROPERTY VEXB_DELIVERABLES "")
  endif()
  list(JOIN variables "," described)
  file(APPEND ${manifest} "${name}\t${arg_MODEL}\t${arg_REVISION}\t${signature}\t${version}\t${described}\n")
  set_property(GLOBAL APPEND PROPERTY VEXB_DELIVERABLES ${name})
  set_target_properties(${name} PROPERTIES
    VEXB_MODEL ${arg_MODEL}
    VEXB_MODEL_HEADER ${header}
    VEXB_REVISION ${arg_REVISION}
    VEXB_SIGNATURE ${signature}
    VEXB_VARIABLES "${variables}"
    VEXB_REFERENCES "${references}")

  # The tests, in the calling folder. A blockhost of the build machine reads
  # the file; a cross build's checks run its own blockhost through the
  # runner, as the workers of the build machine's where there is one (it
  # starts at once where a program under the runner may take long).
  get_property(blockhost GLOBAL PROPERTY VEXB_SDK_BLOCKHOST)
  get_property(host_blockhost GLOBAL PROPERTY VEXB_SDK_HOST_BLOCKHOST)
  get_property(runner GLOBAL PROPERTY VEXB_SDK_RUNNER)
  set(file $<TARGET_FILE:${name}>)
  set(under_wine "")  # the tests that run a program under wine
  if(host_blockhost)
    add_test(NAME inspect_${name} COMMAND $<TARGET_FILE:${host_blockhost}> inspect --manifest ${manifest} ${file})
  elseif(blockhost AND (NOT CMAKE_CROSSCOMPILING OR runner))
    add_test(NAME inspect_${name} COMMAND ${runner} $<TARGET_FILE:${blockhost}> inspect --manifest ${manifest} ${file})
    list(APPEND under_wine inspect_${name})
  endif()
  if(VEXB_CHECK_PLUGINS)
    set(installed OFF)
    if(host_blockhost)
      get_target_property(installed ${blockhost} IMPORTED)
    endif()
    if(NOT CMAKE_CROSSCOMPILING)
      set(checker $<TARGET_FILE:${blockhost}> check)
    elseif(host_blockhost AND installed)
      # An installed SDK: its blockhost finds the workers of the build's
      # platform installed beside it and starts them as a user's check does,
      # under wine in a prefix of its own, which it makes and makes again
      # where no worker starts in it, naming what this machine lacks.
      set(checker $<TARGET_FILE:${host_blockhost}> check)
    elseif(host_blockhost)
      list(JOIN runner "\" \"" words)
      set(checker $<TARGET_FILE:${host_blockhost}> check
                  --worker-command "\"${words}\" \"$<TARGET_FILE:${blockhost}>\"")
    else()
      set(checker ${runner} $<TARGET_FILE:${blockhost}> check)
    endif()
    set(reference_options "")
    if(references)
      set(reference_options --references ${references})
    endif()
    add_test(NAME check_${name} COMMAND ${checker} ${VEXB_CHECK_OPTIONS} ${reference_options} ${file})
    if(NOT (host_blockhost AND installed))
      list(APPEND under_wine check_${name})
    endif()
  endif()
  if(TEST inspect_${name} OR TEST check_${name})
    # Testing on in the calling folder, as a project's own enable_testing()
    # would put it: at folder scope, once the folder's code has run.
    cmake_language(DEFER CALL enable_testing)
  endif()
  if(CMAKE_CROSSCOMPILING AND WIN32 AND runner AND under_wine)
    vexb_wine_tests(${under_wine})
  endif()
endfunction()
