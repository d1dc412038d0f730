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
# REPORT the rows go to that file as inspect writes them (tab-separated)
# instead.
#
#   cmake -DBLOCKHOST=host-blockhost -DOBJDUMP=... -DMANIFEST=deliverables.tsv -DDIR=bin
#         [-DREPORT=file.tsv] -P pe_check.cmake

cmake_minimum_required(VERSION 3.25)

# pad(VAR text width): the text with blanks after it up to the width.
function(pad var text width)
  string(LENGTH "${text}" length)
  set(blanks "")
  if(length LESS width)
    math(EXPR missing "${width} - ${length}")
    string(REPEAT " " ${missing} blanks)
  endif()
  set(${var} "${text}${blanks}" PARENT_SCOPE)
endfunction()
# The table's columns: every column of inspect's rows but the variables.
set(widths 15 3 13 10 14 22 32 5 6 7 13)

file(STRINGS ${MANIFEST} rows)
list(POP_FRONT rows)  # header
set(dlls "")
foreach(manifest_row IN LISTS rows)
  string(REGEX MATCH "^[^\t]+" deliverable "${manifest_row}")
  list(APPEND dlls ${DIR}/${deliverable}.dll)
endforeach()

# The facts, a row per DLL, as inspect writes them (--format tsv).
execute_process(COMMAND ${BLOCKHOST} inspect --manifest ${MANIFEST} --machine i386 --format tsv ${dlls}
  RESULT_VARIABLE status OUTPUT_VARIABLE tsv ERROR_VARIABLE error)
if(NOT tsv MATCHES "^deliverable\t")
  message(FATAL_ERROR "${BLOCKHOST} inspect wrote no rows (status ${status}): ${error}")
endif()

# What inspect failed, as its text report says it: each file's FAIL lines.
set(failed "")
if(NOT status EQUAL 0)
  execute_process(COMMAND ${BLOCKHOST} inspect --manifest ${MANIFEST} --machine i386 ${dlls} OUTPUT_VARIABLE text)
  string(REGEX MATCHALL "(^|\n)FAIL[^\n]*" fail_lines "${text}")
  foreach(line IN LISTS fail_lines)
    string(STRIP "${line}" line)
    string(APPEND failed "\n    ${line}")
  endforeach()
endif()

# The code that keeps noSEH true: no instruction touches %fs:0.
foreach(dll IN LISTS dlls)
  execute_process(COMMAND ${OBJDUMP} -d ${dll} OUTPUT_VARIABLE code RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR code MATCHES "%fs:0x0[,\n]")
    get_filename_component(name ${dll} NAME)
    string(APPEND failed "\n    FAIL  ${name}: code that touches %fs:0, the SE handler chain (or unreadable code)")
  endif()
endforeach()

if(REPORT)
  file(WRITE ${REPORT} "${tsv}")
else()
  # The rows as a table, the variables left out.
  string(REPLACE ";" "," tsv "${tsv}")
  string(REGEX REPLACE "\n$" "" tsv "${tsv}")
  string(REPLACE "\n" ";" lines "${tsv}")
  set(table "")
  foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" cells "${line}")
    list(POP_BACK cells)
    set(padded "")
    foreach(cell width IN ZIP_LISTS cells widths)
      pad(cell_text "${cell}" ${width})
      string(APPEND padded "${cell_text} ")
    endforeach()
    string(STRIP "${padded}" padded)
    string(APPEND table "${padded}\n")
  endforeach()
  message("${table}")
endif()
if(failed)
  message("${failed}")
endif()
if(NOT status EQUAL 0 OR failed)
  message(FATAL_ERROR "deliverables failed the PE check (blockhost inspect status ${status})")
endif()
