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
