# The wine fixture of a Windows build's tests.
#
# vexb_wine_tests(<test>...): the tests run under wine, in the build's prefix.

include_guard(GLOBAL)

# Wine keeps its state in a prefix: one per build folder, made by a setup test
# before any test that needs it starts (later runs find it made and pass at
# once), by the 64-bit wine where there is one, which makes it far sooner. No
# .NET, no HTML engine, no desktop menu entries and no debugger: a console
# program needs none, and a debugger started for a crashed program would
# outlive it.
function(vexb_wine_tests)
  get_property(runner GLOBAL PROPERTY VEXB_SDK_RUNNER)
  set(environment WINEPREFIX=${VEXB_WINEPREFIX} WINEDEBUG=-all
      "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe,winedbg.exe=")
  # 32-bit programs run through qemu-user where the kernel cannot run them
  # itself, and qemu 7 then spends a minute at every start of the 32-bit
  # wine loader looking through the 4 GiB it reserves for it; the lower
  # 2 GiB and 32 MiB are all that the loader and a 32-bit Windows program
  # need, and it starts in seconds (blockhost's own choice of a worker does
  # the same). A 64-bit build's wine64 starts 32-bit programs as it makes a
  # prefix; on an x86-64 machine they are the only ones qemu can run, so the
  # reservation goes to every wine there. Where no qemu runs them, nothing
  # reads the variable.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4 OR CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    list(APPEND environment QEMU_RESERVED_VA=0x82000000)
  endif()
  get_property(made GLOBAL PROPERTY VEXB_WINE_PREFIX_TEST)
  if(NOT made)
    set_property(GLOBAL PROPERTY VEXB_WINE_PREFIX_TEST ON)
    list(GET runner 0 wine)
    get_filename_component(folder ${wine} DIRECTORY)
    if(EXISTS ${folder}/wine64)
      set(wine ${folder}/wine64)
    endif()
    add_test(NAME vexb_wine_prefix COMMAND ${wine} wineboot --init)
    set_tests_properties(vexb_wine_prefix PROPERTIES
      FIXTURES_SETUP vexb_wine ENVIRONMENT "${environment}")
  endif()
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED vexb_wine ENVIRONMENT "${environment}")
endfunction()
