# blockhost against the DLLs of a Windows build, run through its emulator:
# each case is the exit status, the arguments and a pattern that standard
# output and standard error together must match. With FRESH_PREFIX, a
# last case checks a DLL in that wine prefix made empty first, as in a new
# CI container: every check passes, nothing wine says at its start taken
# for the plug-in's output.
#   cmake -DEMULATOR=... -DBLOCKHOST=... -DDIR=... [-DFRESH_PREFIX=...] -P blockhost_cases.cmake
set(cases
  "0|shape pairsplit_r2.dll|{SSDDDDDDDDD}.*binding: fetched the huge value"
  "0|check pairsplit_r1.dll|PASS  fp-pending .*PASS  pairsplit_r1.dll: [0-9]+ of [0-9]+ checks passed"
  "0|check remainder_r2.dll|revision 2:.*PASS  remainder_r2.dll: [0-9]+ of [0-9]+ checks passed"
  "0|--version|^blockhost [0-9]+\\.[0-9]+"
  "0|run pairsplit_r2.dll --format csv --set V2=10 --set V3=-0 --set V6=5 --set V4=8 --set V5=0x0p0 --set V7=3|\n1,0,0,10,-0,8,0,-0,0,8,5,3\r?\n"
  "3|run missing.dll|missing.dll: no such file"
  "4|run blockhost_cases.txt|cannot be loaded"
  "6|run pairsplit_r2.dll --signature {SSDD}|refuses the signature {SSDD}"
  "7|run pairsplit_r2.dll --set V2=0x1.8q1|'0x1.8q1' is not a number"
  "8|run pairsplit_r2.dll --set V0=1|V0: a signal"
  "0|check ${DIR}/pairsplit_r1.dll --only shape|PASS  ${DIR}/pairsplit_r1.dll: 1 of 1 checks passed"
  "12|check pairsplit_r1.dll --only shape --skip shape|leave no check to run"
  "13|run test-plugins/quits.dll|ended the process itself with status 0 during Calculate"
  "13|run test-plugins/hangs.dll --timeout 1|did not finish within 1 s"
  "4|run blockhost_cases/TEXT.DLL|TEXT.DLL: cannot be loaded: not an executable image"
  "0|check pairsplit_r2.dll --skip fuzz|SKIP  fuzz +not selected .--skip.")
set(fresh "")
if(FRESH_PREFIX)
  file(REMOVE_RECURSE ${FRESH_PREFIX})
  file(MAKE_DIRECTORY ${FRESH_PREFIX})
  set(fresh "0|check pairsplit_r1.dll|PASS  pairsplit_r1.dll: [0-9]+ of [0-9]+ checks passed")
endif()
file(WRITE ${DIR}/blockhost_cases.txt "not a library\n")
file(WRITE ${DIR}/blockhost_cases/TEXT.DLL "not a library\n")
set(failed 0)
foreach(case IN LISTS cases fresh)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 status)
  list(GET parts 1 arguments)
  list(GET parts 2 pattern)
  separate_arguments(arguments UNIX_COMMAND "${arguments}")
  set(environment "")
  if(case STREQUAL fresh)
    set(environment ${CMAKE_COMMAND} -E env WINEPREFIX=${FRESH_PREFIX})
  endif()
  execute_process(COMMAND ${environment} ${EMULATOR} ${BLOCKHOST} ${arguments} WORKING_DIRECTORY ${DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result STREQUAL status OR NOT "${out}${err}" MATCHES "${pattern}")
    message(SEND_ERROR "blockhost ${arguments}: status ${result} (want ${status})\n${out}${err}")
    set(failed 1)
  endif()
endforeach()
if(NOT failed)
  list(LENGTH cases count)
  message(STATUS "${count} blockhost cases passed")
endif()
