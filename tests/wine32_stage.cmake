# The shipped 32-bit DLLs under the 32-bit Windows loader: wine's 32-bit
# programs, which this machine runs under qemu-i386 (registered as the binfmt
# handler of 32-bit x86 programs), in a 64-bit prefix, whose own service
# processes are native 64-bit ones (the test vexb_wine_prefix makes it, and
# ctest gives the stage its environment). Two runs of blockhost.exe in one wine
# session, as the workers of the build machine's blockhost, each loading
# every DLL:
#   - blockhost.exe, a host that exports all 545 services: every check of
#     every deliverable, with the models against the reference runs, and the
#     test plug-ins of PLUGINS, which fail as FAILS says; threads is skipped
#     with its reason where 32-bit wine cannot start a second thread (under
#     qemu-user), found by one worker of its own that holds no plug-in;
#   - blockhost_rows_1_to_534.exe, a host that exports rows 1 to 534 only:
#     revision 1 binds completely, revision 2 reports the incompatible host,
#     at every load; and the plug-ins of HOSTILE, which end their worker
#     process as HOSTILE_FAILS says, while blockhost reports every check.
# With RELEASE_BLOCKHOST, a third run checks the release as an integrator
# does: the DLLs of the unpacked release zip (RELEASE), by the blockhost of
# the unpacked SDK, as `blockhost check .` with RELEASE_OPTIONS and the
# report files (--json, --junit) that the stage reads: blockhost finds the SDK's 32-bit blockhost.exe and wine itself; every check
# of every deliverable passes, but the reference runs (which need an option)
# and the threads check, which blockhost skips, saying why, where a second
# thread cannot start.
# Each run's supervisor starts its workers: every new 32-bit program costs a
# minute under qemu, so a worker goes on from plug-in to plug-in, and only a
# check that fails costs a new one.
# Then the session ends: no wine process outlives the stage.
#   cmake -DSUPERVISOR=host-tools/bin/blockhost -DBIN=... -DREFERENCES=...
#         -DDELIVERABLES=a|b -DREVISION2=a|b
#         -DFAILS=... -DMUST_PASS=... -DPLUGINS=a|b -DHOSTILE=a|b -DHOSTILE_FAILS=...
#         [-DRELEASE_BLOCKHOST=unpacked/usr/bin/blockhost -DRELEASE=folder -DRELEASE_OPTIONS=a|b]
#         -P wine32_stage.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/check_report.cmake)
foreach(list DELIVERABLES REVISION2 FAILS MUST_PASS PLUGINS HOSTILE HOSTILE_FAILS RELEASE_OPTIONS)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
set(wine /usr/lib/wine/wine)
set(wine64 /usr/lib/wine/wine64)
set(wineserver /usr/lib/wine/wineserver)
# What the stage needs of the machine; it fails, never skips, without it.
foreach(program ${wine} ${wine64})
  if(NOT EXISTS ${program})
    message(FATAL_ERROR "${program} is missing: the stage needs Debian's wine32:i386 and wine64 "
                        "(scripts/test installs them)")
  endif()
endforeach()
execute_process(COMMAND ${wine} --version RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "this machine cannot start 32-bit x86 programs (${wine} --version answered "
                      "${status}): no qemu-i386 binfmt handler is registered, and the stage cannot run "
                      "without one. scripts/test registers it as root (vexb_register_qemu_i386 in "
                      "scripts/packages.sh); a machine that refuses the registration cannot run this stage.")
endif()

string(TIMESTAMP runs "%s")
file(RELATIVE_PATH references ${BIN} ${REFERENCES})
# The supervisor is the build machine's own blockhost (SUPERVISOR), which
# starts blockhost.exe under wine as its workers: it starts at once where a
# 32-bit program takes a minute, and its two lanes (-j 2) are threads, which
# a 32-bit wine process cannot start under qemu-user.
vexb_run_check(LABEL "blockhost.exe, all 545 services"
  COMMAND ${SUPERVISOR} check -j 2 --worker-command "${wine} blockhost.exe" . ${PLUGINS}
          --references ${references}
  WORKDIR ${BIN} REPORT ${BIN}/wine32_check.json
  FAILS ${FAILS} MUST_PASS ${MUST_PASS} DELIVERABLES ${DELIVERABLES})

# The hostile plug-ins are revision 2 as well: the 534 host is incompatible
# with them too.
set(incompatible ${HOSTILE_FAILS})
foreach(entry IN LISTS REVISION2 HOSTILE_FAILS)
  if(NOT entry MATCHES ":load:")
    string(REGEX REPLACE ":.*" "" name "${entry}")
    list(APPEND incompatible "${name}:binding:reported an incompatible host")
  endif()
endforeach()
vexb_run_check(LABEL "blockhost_rows_1_to_534.exe, services 1 to 534"
  COMMAND ${SUPERVISOR} check -j 2 --worker-command "${wine} blockhost_rows_1_to_534.exe" . ${HOSTILE}
          --only binding,load-cycles
  WORKDIR ${BIN} REPORT ${BIN}/wine32_check_534.json
  FAILS ${incompatible} MUST_PASS load-cycles DELIVERABLES ${DELIVERABLES})
if(RELEASE_BLOCKHOST)
  set(release_must_pass ${MUST_PASS})
  list(REMOVE_ITEM release_must_pass reference threads)
  vexb_run_check(LABEL "the unpacked release, by the unpacked SDK's blockhost"
    COMMAND ${RELEASE_BLOCKHOST} check . ${RELEASE_OPTIONS}
    WORKDIR ${RELEASE} REPORT ${BIN}/wine32_release.json
    MUST_PASS ${release_must_pass} DELIVERABLES ${DELIVERABLES})
endif()
execute_process(COMMAND ${wineserver} -w)
string(TIMESTAMP end "%s")
math(EXPR run_seconds "${end} - ${runs}")
message(STATUS "wine32 stage: both runs and the end of the session ${run_seconds} s")
