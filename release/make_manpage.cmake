# blockhost's manual page, made from its own --help, so that the page says
# what the program says: its usage, commands, options and exit statuses, and
# the variables it reads (each named in the page's ENVIRONMENT must be named
# in the help). The page's own parts are TEMPLATE (blockhost.1.in), whose
# @HELP_...@ stand for the help's parts.
#   cmake -DBLOCKHOST=program -DTEMPLATE=blockhost.1.in -DVERSION=... -DOUTPUT=blockhost.1
#         -P make_manpage.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${BLOCKHOST} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BLOCKHOST} --help: status ${status}")
endif()

# between(<variable> <after> <before>): the help's text between the first
# <after> and the next <before> ("" for the end), both left out.
function(between variable after before)
  string(FIND "${help}" "${after}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "blockhost --help has no \"${after}\", where the manual page takes a part")
  endif()
  string(LENGTH "${after}" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${help}" ${start} -1 rest)
  if(NOT before STREQUAL "")
    string(FIND "${rest}" "${before}" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "blockhost --help has no \"${before}\" after \"${after}\"")
    endif()
    string(SUBSTRING "${rest}" 0 ${end} rest)
  endif()
  set(${variable} "${rest}" PARENT_SCOPE)
endfunction()

# roff(<variable> <text>): the text as roff prints it as it stands: the
# escape character, minus signs and a control character at a line's start
# written as roff reads them literally.
function(roff variable text)
  string(REGEX REPLACE "^\n+" "" text "${text}")
  string(REGEX REPLACE "[\n ]+$" "" text "${text}")
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

string(FIND "${help}" "\nUsage:" end)
string(SUBSTRING "${help}" 0 ${end} description)
between(options "\nOptions:\n" "\n\nSubcommands:")
between(subcommands "\nSubcommands:\n" "\n\nusage:")
between(usage "\nusage:\n" "\n\n")
between(commands "\nusage:\n" "\nexit status:\n")
string(LENGTH "${usage}" length)
string(SUBSTRING "${commands}" ${length} -1 commands)
between(statuses "\nexit status:\n" "")
foreach(part description options subcommands usage commands statuses)
  roff(HELP_${part} "${${part}}")
endforeach()
set(HELP_DESCRIPTION "${HELP_description}")
set(HELP_OPTIONS "${HELP_options}\n\nSubcommands:\n${HELP_subcommands}")
set(HELP_USAGE "${HELP_usage}")
set(HELP_COMMANDS "${HELP_commands}")
set(HELP_EXIT_STATUS "${HELP_statuses}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)

# Every variable that the page's ENVIRONMENT names, each a .B line there, is
# one the help names.
file(READ ${OUTPUT} page)
string(FIND "${page}" "\n.SH ENVIRONMENT\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${TEMPLATE} has no ENVIRONMENT")
endif()
string(SUBSTRING "${page}" ${start} -1 environment)
string(SUBSTRING "${environment}" 1 -1 environment)
string(FIND "${environment}" "\n.SH " end)
string(SUBSTRING "${environment}" 0 ${end} environment)
string(REGEX MATCHALL "\n\\.B [A-Z_]+" variables "${environment}")
if(NOT variables)
  message(FATAL_ERROR "${TEMPLATE} names no variable in ENVIRONMENT")
endif()
foreach(variable IN LISTS variables)
  string(REGEX REPLACE "^\n\\.B " "" variable "${variable}")
  if(NOT help MATCHES "${variable}")
    message(FATAL_ERROR "${TEMPLATE}'s ENVIRONMENT names ${variable}, which blockhost --help does not")
  endif()
endforeach()
