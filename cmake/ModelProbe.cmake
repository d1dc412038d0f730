# The model probe: what the build's compiler reads of a model's header, for
# vexb_add_plugin (Plugins.cmake).

include_guard(GLOBAL)

# _vexb_read_model(<call> <model> <header> <signature var> <variables var>)
#
# The model's signature and its variables (name:role each, a list), read by
# the compiler that builds the plug-ins, whatever the target: a tiny source
# that includes the header and <vexblocks/model_probe.h> is compiled into a
# static library at configure time (try_compile, with the build's toolchain),
# and the line that the probe writes into the object is found in the library
# by file(STRINGS). Nothing is run and nothing is linked, so a cross build
# reads its models as a native one does, and any spelling of the declaration
# that the compiler accepts is read.
#
# A model is read once per configure (pairsplit_r1 and _r2 share one
# compile), and the result is kept in the cache with a digest of the header,
# the framework's headers and the compiler, so that a configure again costs
# nothing until one of them changes. An edit of the header configures again;
# should the header take its declaration from another file that changed, the
# plug-in's own compile refuses a signature that differs from the recorded one.
function(_vexb_read_model call model header signature_var variables_var)
  get_property(framework GLOBAL PROPERTY VEXB_SDK_HEADERS)
  get_property(roots GLOBAL PROPERTY VEXB_SDK_INCLUDE_ROOTS)
  # The header sees what the plug-in's source sees: the SDK's include root,
  # the calling folder's include directories (those without generator
  # expressions, which a configure cannot evaluate) and the folder of the one
  # bare name of SDK 1.0, "block_instance.h".
  get_property(folder_includes DIRECTORY PROPERTY INCLUDE_DIRECTORIES)
  list(FILTER folder_includes EXCLUDE REGEX "\\$<")
  set(includes ${roots} ${folder_includes} ${framework}/vexblocks/compat)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  file(SHA256 ${header} digest)
  string(APPEND digest "|${model}|${header}|${CMAKE_CXX_COMPILER}|${CMAKE_CXX_FLAGS}|${includes}")
  file(GLOB framework_headers ${framework}/vexblocks/*.h ${framework}/vexblocks/*.inc)
  list(SORT framework_headers)
  foreach(file IN LISTS framework_headers)
    file(SHA256 ${file} file_digest)
    string(APPEND digest "|${file_digest}")
  endforeach()
  string(SHA256 key "${digest}")
  # One cache entry per model and header, which a new digest replaces: its
  # digest, then the line.
  string(SHA256 entry "${model}|${header}")
  set(cached "_VEXB_MODEL_${entry}")
  if(DEFINED ${cached} AND "${${cached}}" MATCHES "^${key} (.*)$")
    set(line "${CMAKE_MATCH_1}")
  else()
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    set(options "")
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      # The probe's text must be in the object as bytes, not as LTO code.
      set(options -fno-lto)
    endif()
    set(library ${CMAKE_BINARY_DIR}/CMakeFiles/vexb_models/${key}.a)
    try_compile(compiled
      SOURCE_FROM_CONTENT model_probe.cpp
"#include <vexblocks/model_probe.h>
#include \"${header}\"
VEXB_MODEL_PROBE(${model}, 0)
"
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${includes}"
      COMPILE_DEFINITIONS ${options}
      CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
      NO_CACHE OUTPUT_VARIABLE log COPY_FILE ${library})
    if(NOT compiled)
      _vexb_model_failure("${call}" "${model}" ${header} "${includes}" "${log}")
    endif()
    file(STRINGS ${library} line REGEX "vexb-model\\|0\\|.*\\|end")
    string(REGEX MATCH "vexb-model\\|0\\|.*\\|end" line "${line}")
    file(REMOVE ${library})
    if(NOT line)
      message(FATAL_ERROR "${call}: the model ${model} of ${header} compiled, but its "
                          "probe's line is not in the object")
    endif()
    set(${cached} "${key} ${line}" CACHE INTERNAL "what the compiler read of ${model}")
  endif()

  string(REPLACE "|" ";" fields "${line}")
  list(GET fields 2 status)
  list(GET fields 3 signature)
  list(GET fields 4 variables)
  string(REGEX REPLACE "^.*::" "" class "${model}")
  if(status STREQUAL "none")
    message(FATAL_ERROR "${call}: ${header} states no signature for ${class}: declare its "
                        "variables (static constexpr vexb::Variables kVariables{...}) or its "
                        "signature (kSignature = \"{...}\")")
  elseif(status STREQUAL "differs")
    message(FATAL_ERROR "${call}: ${header} states the signature \"${signature}\" for ${class}, "
                        "which is not the signature of its variables")
  endif()
  string(REPLACE "," ";" variables "${variables}")
  set(${signature_var} "${signature}" PARENT_SCOPE)
  set(${variables_var} "${variables}" PARENT_SCOPE)
endfunction()

# Why the probe of a model did not compile, said as plainly as the compiler
# lets us: the header itself does not compile, it declares no such model, or
# the model's declaration of its variables is refused. The first line names
# the model and its header; the compiler's errors follow, with the lines of
# the header that led to them where an error is inside the SDK's headers (a
# name or a number the variables do not hold, used in the model's Evaluate).
function(_vexb_model_failure call model header includes log)
  string(REGEX REPLACE "^.*::" "" class "${model}")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  try_compile(alone SOURCE_FROM_CONTENT header.cpp
    "#include <vexblocks/block_instance.h>\n#include \"${header}\"\n"
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${includes}"
    CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
    NO_CACHE OUTPUT_VARIABLE alone_log)
  if(NOT alone)
    set(reason "${model}: ${header} does not compile")
    set(log "${alone_log}")
  else()
    try_compile(named SOURCE_FROM_CONTENT named.cpp
      "#include <vexblocks/block_instance.h>\n#include \"${header}\"\nstatic_assert(sizeof(${model}) > 0);\n"
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${includes}"
      CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF NO_CACHE)
    if(named)
      set(reason "${model}: the declaration of ${class}'s variables in ${header} does not compile")
    else()
      set(reason "${model}: ${header} declares no struct or class ${class}")
    endif()
  endif()
  # The compiler's own lines that say what is wrong, and the lines at the
  # header, in the compiler's order: GCC names the model's line before an
  # error in the SDK's headers ("required from here"), clang after it ("in
  # instantiation of ... requested here"), both said the same way here.
  string(REGEX REPLACE "([][+.*?^$()|\\])" "\\\\\\1" at_header "${header}")
  string(REGEX MATCHALL "${at_header}:[0-9]+:[0-9]+:[^\n]*|[^\n]*(error|Error)[^\n]*" errors "${log}")
  list(TRANSFORM errors REPLACE "^(${at_header}:[0-9]+:[0-9]+:).*(required from|requested) here$"
                                "\\1 required from here")
  list(SUBLIST errors 0 12 errors)
  list(JOIN errors "\n" errors)
  message(FATAL_ERROR "${call}: ${reason}:\n${errors}")
endfunction()
