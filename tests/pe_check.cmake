# Reads every deliverable of a manifest as a Windows loader sees it, with
# `blockhost inspect --manifest --machine i386` (a blockhost that runs on the
# machine that builds), prints one table row of what it found and fails when a
# deliverable is not what the host loads: i386 PE32, an executable 32-bit DLL,
# vexbcppBlockEntryPoint its only export, imports from KERNEL32.dll and
# msvcrt.dll only, the service names of its revision, at most 64 KiB, ASLR, NX
# and noSEH, and the version resource of its manifest row (blockhost --help
# says each in full).
#
# One thing inspect does not read: whether the code keeps noSEH true. A
# function that registers an SE handler links it into the chain whose head is
# at %fs:0, so no instruction may touch %fs:0. Telling instructions from data
# takes a disassembler, which a file reader of our own should not grow into;
# objdump -d reads the code here instead.
#
# The build's table (target pe_report) and the win32 test both run this; with
# REPORT the rows go to that file as tab-separated values instead.
#
#   cmake -DBLOCKHOST=host-blockhost -DOBJDUMP=... -DMANIFEST=deliverables.tsv -DDIR=bin
#         [-DREPORT=file.tsv] -P pe_check.cmake

cmake_minimum_required(VERSION 3.25)

# row(VAR cell width cell width ...): the cells, each padded to its width,
# into VAR; the same cells separated by tabs into VAR_tsv.
function(row var)
  set(text "")
  set(cells "")
  while(ARGN)
    list(POP_FRONT ARGN cell width)
    list(APPEND cells "${cell}")
    string(LENGTH "${cell}" length)
    set(pad "")
    if(length LESS width)
      math(EXPR missing "${width} - ${length}")
      string(REPEAT " " ${missing} pad)
    endif()
    string(APPEND text "${cell}${pad} ")
  endwhile()
  string(STRIP "${text}" text)
  list(JOIN cells "\t" tsv)
  set(${var} "${text}" PARENT_SCOPE)
  set(${var}_tsv "${tsv}" PARENT_SCOPE)
endfunction()

# json_words(VAR JSON member...): the strings of the array at that member,
# joined by spaces; "?" where there is none.
function(json_words var json)
  string(JSON count ERROR_VARIABLE error LENGTH "${json}" ${ARGN})
  set(words "")
  if(error)
    set(words "?")
  elseif(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON word GET "${json}" ${ARGN} ${i})
      list(APPEND words "${word}")
    endforeach()
  endif()
  list(JOIN words " " words)
  set(${var} "${words}" PARENT_SCOPE)
endfunction()

# json_value(VAR JSON member...): the value there, "?" where there is none.
function(json_value var json)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error OR value STREQUAL "null")
    set(value "?")
  endif()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

file(STRINGS ${MANIFEST} rows)
list(POP_FRONT rows)  # header
set(dlls "")
foreach(manifest_row IN LISTS rows)
  string(REGEX MATCH "^[^\t]+" deliverable "${manifest_row}")
  list(APPEND dlls ${DIR}/${deliverable}.dll)
endforeach()

get_filename_component(folder ${MANIFEST} DIRECTORY)
set(json_file ${folder}/pe_check.json)
file(REMOVE ${json_file})
execute_process(COMMAND ${BLOCKHOST} inspect --manifest ${MANIFEST} --machine i386 --json ${json_file} ${dlls}
  RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE error)
if(NOT EXISTS ${json_file})
  message(FATAL_ERROR "${BLOCKHOST} inspect wrote no report (status ${status}): ${error}")
endif()
file(READ ${json_file} report)

# What inspect failed, as it printed it: each file's FAIL lines.
set(failed "")
string(REGEX MATCHALL "(^|\n)FAIL[^\n]*" fail_lines "${text}")
foreach(line IN LISTS fail_lines)
  string(STRIP "${line}" line)
  string(APPEND failed "\n    ${line}")
endforeach()

row(header deliverable 15 rev 3 signature 13 machine 10 type 14
    export 22 imports 32 names 5 bytes 6 version 7 flags 13)
set(table "${header}")
set(tsv "${header_tsv}\tvariables")
set(index 0)
foreach(manifest_row IN LISTS rows)
  string(REPLACE "\t" ";" fields "${manifest_row}")
  list(GET fields 0 deliverable)
  list(GET fields 2 revision)
  list(GET fields 3 signature)
  set(plugin plugins ${index})
  math(EXPR index "${index} + 1")

  json_value(format "${report}" ${plugin} image format)
  json_value(machine "${report}" ${plugin} image machine)
  json_words(type "${report}" ${plugin} image characteristics)
  json_words(export "${report}" ${plugin} image exports)
  string(REPLACE " " "," export "${export}")
  set(imports "")
  string(JSON count ERROR_VARIABLE error LENGTH "${report}" ${plugin} image imports)
  if(NOT error AND count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON dll GET "${report}" ${plugin} image imports ${i} dll)
      string(JSON functions GET "${report}" ${plugin} image imports ${i} functions)
      list(APPEND imports "${dll}(${functions})")
    endforeach()
  endif()
  list(JOIN imports " " imports)
  json_value(names "${report}" ${plugin} image service_names)
  json_value(bytes "${report}" ${plugin} image bytes)
  json_value(version "${report}" ${plugin} image version file)
  json_words(flags "${report}" ${plugin} image dll_characteristics)
  # What the DLL says of its variables: name:role of each, by commas.
  set(variables "")
  string(JSON count ERROR_VARIABLE error LENGTH "${report}" ${plugin} image description variables)
  if(NOT error AND count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON variable_name GET "${report}" ${plugin} image description variables ${i} name)
      string(JSON role GET "${report}" ${plugin} image description variables ${i} role)
      list(APPEND variables "${variable_name}:${role}")
    endforeach()
  endif()
  list(JOIN variables "," variables)

  # The code that keeps noSEH true: no instruction touches %fs:0.
  execute_process(COMMAND ${OBJDUMP} -d ${DIR}/${deliverable}.dll OUTPUT_VARIABLE code RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR code MATCHES "%fs:0x0[,\n]")
    string(APPEND failed "\n    FAIL  ${deliverable}.dll: code that touches %fs:0, the SE handler chain (or unreadable code)")
  endif()

  row(line ${deliverable} 15 ${revision} 3 ${signature} 13 "${machine} ${format}" 10 "${type}" 14
      "${export}" 22 "${imports}" 32 ${names} 5 ${bytes} 6 ${version} 7 "${flags}" 13)
  string(APPEND table "\n${line}")
  string(APPEND tsv "\n${line_tsv}\t${variables}")
endforeach()

if(REPORT)
  file(WRITE ${REPORT} "${tsv}\n")
else()
  message("${table}")
endif()
if(failed)
  message("${failed}")
endif()
if(NOT status EQUAL 0 OR failed)
  message(FATAL_ERROR "deliverables failed the PE check (blockhost inspect status ${status}); "
                      "the whole report: ${json_file}")
endif()
