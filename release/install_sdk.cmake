# The SDK of several builds in one fresh prefix, as `cmake --install` of each
# gives it, programs stripped. Stripping a Windows program writes the time
# into its header: SOURCE_DATE_EPOCH, which binutils takes for that time, is
# EPOCH, so that every strip writes the same.
#   cmake -DBUILDS=build|build... -DPREFIX=folder [-DSYSTEM=ON] -DEPOCH=seconds
#         -DSTAMP=file -P install_sdk.cmake
#
# With SYSTEM the layout is a distribution package's (install component
# blockhost-system, cmake/Package.cmake): no folder in bin/, a cross build's
# blockhost in lib/vexblocks/<platform>/. STAMP is written last: the prefix
# is complete.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" BUILDS "${BUILDS}")
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
file(REMOVE_RECURSE ${PREFIX})
file(REMOVE ${STAMP})
# One install of every component a plain install takes, or the two of the
# system layout in turn.
set(installs "all")
if(SYSTEM)
  set(installs Unspecified blockhost-system)
endif()
foreach(build IN LISTS BUILDS)
  foreach(component IN LISTS installs)
    set(choice --component ${component})
    if(component STREQUAL "all")
      set(choice "")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${PREFIX} --strip ${choice}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endforeach()
file(TOUCH ${STAMP})
