# The framework's revisions, read from include/vexblocks/revisions.inc.
#
# vexb_revisions(<prefix> <revisions.inc>): the framework's revisions as that
# file lists them: <prefix> the numbers, <prefix>_SERVICES_<n> how many
# services revision n binds. (Script mode too: the release reads it.)

include_guard(GLOBAL)

function(vexb_revisions prefix file)
  file(STRINGS ${file} lines REGEX "^VEXB_REVISION\\(")
  set(numbers "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^VEXB_REVISION\\(([0-9]+), *([0-9]+),.*$" "\\1;\\2" parsed "${line}")
    list(GET parsed 0 number)
    list(GET parsed 1 services)
    list(APPEND numbers ${number})
    set(${prefix}_SERVICES_${number} ${services} PARENT_SCOPE)
  endforeach()
  set(${prefix} ${numbers} PARENT_SCOPE)
endfunction()
