# The shipped 32-bit DLLs under the 32-bit Windows loader: wine's 32-bit
# programs, which the kernel runs itself where it can (or else qemu-i386,
# registered as the binfmt handler of 32-bit x86 programs), in a 64-bit
# prefix, whose own service processes are native 64-bit ones (the test
# vexb_wine_prefix makes it, and ctest gives the stage its environment). In
# one wine session, the judge (JUDGE, tests/judge/blockhost_cli_test.cpp, its
# Wine32Stage cases) runs four checks, as the workers of the build machine's
# blockhost (SUPERVISOR), and judges their reports:
#   - blockhost.exe, a host that exports all 545 services: every check of
#     every deliverable, threads among them, with the models against the
#     reference runs, and the aligned-slot test plug-ins, whose faults only
#     32-bit Windows shows;
#   - blockhost_rows_1_to_534.exe, a host that exports rows 1 to 534 only:
#     revision 1 binds completely, revision 2 reports the incompatible host,
#     and the plug-ins that end their worker process do so;
#   - the release as an integrator checks it: the DLLs of the unpacked
#     release zip (RELEASE) by the blockhost of the unpacked SDK
#     (RELEASE_BLOCKHOST), which finds the SDK's blockhost.exe and wine itself;
#   - blockhost.exe under qemu-i386, started so on purpose: the question
#     whether threads start, which 32-bit wine there answers no, and threads
#     is skipped with that reason.
# A worker goes on from plug-in to plug-in: only a check that fails costs a
# new one, which under qemu costs seconds (with the reservation that the wine
# tests' environment holds, cmake/WineTests.cmake).
# Then the session ends: no wine process outlives the stage.
#   cmake -DJUDGE=blockhost_cli_tests -DJUDGE_ARGS=a|b -DSUPERVISOR=host-tools/bin/blockhost
#         -DRELEASE_BLOCKHOST=unpacked/usr/bin/blockhost -DRELEASE=folder -P wine32_stage.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" JUDGE_ARGS "${JUDGE_ARGS}")
set(wine /usr/lib/wine/wine)
set(wine64 /usr/lib/wine/wine64)
set(wineserver /usr/lib/wine/wineserver)
# What the stage needs of the machine; it fails, never skips, without it.
foreach(program ${wine} ${wine64} /usr/bin/qemu-i386)
  if(NOT EXISTS ${program})
    message(FATAL_ERROR "${program} is missing: the stage needs Debian's wine32:i386, wine64 and qemu-user "
                        "(scripts/test installs them)")
  endif()
endforeach()
execute_process(COMMAND ${wine} --version RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "this machine cannot start 32-bit x86 programs (${wine} --version answered "
                      "${status}): the kernel does not run them and no qemu-i386 binfmt handler is "
                      "registered. scripts/test registers one as root where the kernel cannot "
                      "(vexb_register_qemu_i386 in scripts/packages.sh); a machine that refuses the "
                      "registration cannot run this stage.")
endif()

string(TIMESTAMP runs "%s")
execute_process(COMMAND ${JUDGE} --gtest_filter=Wine32Stage.* ${JUDGE_ARGS} --wine=${wine}
  --release-blockhost=${RELEASE_BLOCKHOST} --release=${RELEASE} -- ${SUPERVISOR} RESULT_VARIABLE judged)
execute_process(COMMAND ${wineserver} -w)
string(TIMESTAMP end "%s")
math(EXPR run_seconds "${end} - ${runs}")
message(STATUS "wine32 stage: the runs and the end of the session ${run_seconds} s")
if(NOT judged EQUAL 0)
  message(FATAL_ERROR "the wine32 stage's runs do not hold up (above)")
endif()
