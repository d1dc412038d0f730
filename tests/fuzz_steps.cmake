# The steps of one fuzz run are a function of its seed alone: the same on
# every platform. Runs `blockhost fuzz --print-steps` (through the build's
# emulator) and compares the steps with the file that the native build wrote.
#   cmake -DEMULATOR=a|b -DBLOCKHOST=... -DDIR=... -DPLUGIN=remainder_r2.so
#         -DEXPECTED=fuzz_steps_seed7.txt -P fuzz_steps.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
execute_process(COMMAND ${EMULATOR} ${BLOCKHOST} fuzz ${PLUGIN} --seed 7 --runs 1 --blocks 2
                        --calls 12 --print-steps
  WORKING_DIRECTORY ${DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(REPLACE "\r" "" out "${out}")
string(REGEX REPLACE "\nPASS [^\n]*" "" out "${out}")
string(STRIP "${out}" out)
file(READ ${EXPECTED} expected)
string(STRIP "${expected}" expected)
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "blockhost fuzz --seed 7: status ${status}, steps\n${out}\n${err}\nexpected\n${expected}")
endif()
message(STATUS "the steps of seed 7 are those of ${EXPECTED}")
