# The two tables of the integrators' documentation that restate blockhost's
# own reference, held to it:
# - the exit statuses: the rows "| N | meaning |" of the table headed
#   "| exit status | meaning |" are the statuses that `blockhost --help` lists
#   under "exit status:", no more, no fewer, in its order;
# - the checks: the rows "| `name` | text |" of the table headed
#   "| check | what it verifies |" are the lines of `blockhost check --list`,
#   in its order, each with the text that --list prints after the name.
# Every difference is named in the failure message.
#   cmake -DBLOCKHOST=path/to/blockhost -DDOCS=docs/integrating.md -P docs_tables.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable BLOCKHOST DOCS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "docs_tables.cmake: -D${variable}=... is required")
  endif()
endforeach()

# The lines of TEXT as a CMake list. Semicolons and square brackets, which a
# CMake list would take as separators or groupings, are kept as placeholders
# until the failure message, which Shown() turns back.
function(Lines text out)
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(Shown text out)
  string(REPLACE "<semicolon>" ";" text "${text}")
  string(REPLACE "<open>" "[" text "${text}")
  string(REPLACE "<close>" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(Run out)
  execute_process(COMMAND ${BLOCKHOST} ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE error
    RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "blockhost ${ARGN} ended with ${status}: ${error}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# The rows of the table in the docs whose header matches HEADER (a regular
# expression): the lines that start with '|' after the header, the
# separator row left out.
file(READ ${DOCS} docs_text)
Lines("${docs_text}" docs_lines)
function(TableRows header out)
  set(rows "")
  set(state before)
  foreach(line IN LISTS docs_lines)
    if(state STREQUAL "before")
      if(line MATCHES "${header}")
        set(state in)
      endif()
    elseif(line MATCHES "^\\|")
      if(NOT line MATCHES "^\\|[-:| ]+\\|$")
        list(APPEND rows "${line}")
      endif()
    else()
      break()
    endif()
  endforeach()
  if(state STREQUAL "before")
    message(FATAL_ERROR "${DOCS}: no table whose header matches '${header}'")
  endif()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

set(problems "")

# What is in FIRST and not in SECOND, as text.
function(Without first second out)
  set(result "")
  foreach(item IN LISTS ${first})
    if(NOT item IN_LIST ${second})
      list(APPEND result "${item}")
    endif()
  endforeach()
  list(JOIN result ", " result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# Compares the list DOCUMENTED with the list PRINTED (both in order) and
# appends to `problems` what the docs' table lacks, what it has in excess, and
# a different order when the items are the same.
macro(Compare what documented printed)
  Without(${printed} ${documented} missing)
  Without(${documented} ${printed} extra)
  if(NOT missing STREQUAL "")
    list(APPEND problems "${what}: rows missing from the table (${source} lists them): ${missing}")
  endif()
  if(NOT extra STREQUAL "")
    list(APPEND problems "${what}: rows in the table that ${source} does not list: ${extra}")
  endif()
  if(missing STREQUAL "" AND extra STREQUAL "" AND NOT "${${documented}}" STREQUAL "${${printed}}")
    list(JOIN ${documented} ", " in_docs)
    list(JOIN ${printed} ", " in_output)
    list(APPEND problems "${what}: the table's order ${in_docs} is not ${source}'s ${in_output}")
  endif()
endmacro()

# The exit statuses: --help's lines "  N  meaning" after "exit status:", up to
# the first line that is not indented (a meaning goes on on lines indented
# further, which start with no number).
Run(help --help)
string(FIND "${help}" "\nexit status:\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "blockhost --help has no \"exit status:\" section:\n${help}")
endif()
string(SUBSTRING "${help}" ${at} -1 help)
string(REGEX MATCH "^\nexit status:\n(( [^\n]*\n)*)" help "${help}")
string(REGEX MATCHALL "(^|\n)  [0-9]+ " lines "${CMAKE_MATCH_1}")
set(printed_statuses "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n?  ([0-9]+) $" "\\1" status "${line}")
  list(APPEND printed_statuses ${status})
endforeach()
if(printed_statuses STREQUAL "")
  message(FATAL_ERROR "blockhost --help lists no exit status under \"exit status:\"")
endif()

TableRows("^\\| *exit status *\\| *meaning *\\|" rows)
set(documented_statuses "")
foreach(row IN LISTS rows)
  if(row MATCHES "^\\| *([0-9]+) *\\|")
    list(APPEND documented_statuses ${CMAKE_MATCH_1})
  else()
    list(APPEND problems "exit statuses: a row that is not \"| N | meaning |\": ${row}")
  endif()
endforeach()
set(source "blockhost --help")
Compare("exit statuses" documented_statuses printed_statuses)

# The checks: --list prints "name  text" a line, the name padded.
Run(list check --list)
Lines("${list}" lines)
set(printed_checks "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([^ ]+) +(.*)$")
    message(FATAL_ERROR "blockhost check --list printed a line with no text: '${line}'")
  endif()
  list(APPEND printed_checks "${CMAKE_MATCH_1}")
  set(printed_text_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
if(printed_checks STREQUAL "")
  message(FATAL_ERROR "blockhost check --list printed no check")
endif()

TableRows("^\\| *check *\\| *what it verifies *\\|" rows)
set(documented_checks "")
foreach(row IN LISTS rows)
  if(row MATCHES "^\\| *`?([^ `|]+)`? *\\| *(.*[^ ]) *\\|$")
    list(APPEND documented_checks "${CMAKE_MATCH_1}")
    string(REPLACE "\\|" "|" text "${CMAKE_MATCH_2}")
    set(documented_text_${CMAKE_MATCH_1} "${text}")
  else()
    list(APPEND problems "checks: a row that is not \"| `name` | what it verifies |\": ${row}")
  endif()
endforeach()
set(source "blockhost check --list")
Compare("checks" documented_checks printed_checks)
foreach(name IN LISTS documented_checks)
  if(name IN_LIST printed_checks AND NOT documented_text_${name} STREQUAL printed_text_${name})
    list(APPEND problems
      "checks: ${name}: the table says \"${documented_text_${name}}\", check --list \"${printed_text_${name}}\"")
  endif()
endforeach()

if(NOT problems STREQUAL "")
  list(JOIN problems "\n  " problems)
  Shown("${problems}" problems)
  message(FATAL_ERROR "${DOCS} differs from what blockhost prints:\n  ${problems}")
endif()
list(LENGTH printed_statuses statuses)
list(LENGTH printed_checks checks)
message(STATUS "${DOCS}: its ${statuses} exit statuses and ${checks} checks are blockhost's")
