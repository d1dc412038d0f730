# Run by `cmake --install` before anything is copied: the prefix may hold the
# SDK of another platform of this version, never of another version, whose
# headers and CMake code would be replaced by these under it.
#   VEXB_VERSION       this SDK's version
#   VEXB_VERSION_FILE  the package version file of the SDK already there
if(EXISTS "${VEXB_VERSION_FILE}")
  file(STRINGS "${VEXB_VERSION_FILE}" line REGEX "^set\\(PACKAGE_VERSION \"" LIMIT_COUNT 1)
  string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*" "\\1" installed "${line}")
  if(NOT installed STREQUAL VEXB_VERSION)
    message(FATAL_ERROR "${CMAKE_INSTALL_PREFIX} holds the vexblocks SDK ${installed}, and this is "
                        "${VEXB_VERSION}: the SDKs of several platforms share a prefix only when they are of one "
                        "version. Install this one into another prefix, or remove the other first.")
  endif()
endif()
