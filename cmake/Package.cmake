# The SDK as a CMake package: its version rule, and its installation.
#
# find_package(vexblocks 1.0 CONFIG) accepts this version when it has the
# same major number and is not older (SameMajorVersion). The rule holds for
# the installed package and for this checkout used through FetchContent
# (OVERRIDE_FIND_PACKAGE), where the version file goes to the folder that
# find_package is redirected to.
include(CMakePackageConfigHelpers)
# Sources and CMake code, so any pointer size may use it; only its blockhost
# is bound to one platform, and the config file knows which.
# The file returns before its pointer-size check, yet the check's text names
# the pointer size of the build that writes it; written with none, the file
# is the same from every platform's build, so that SDKs installed into one
# prefix give the same bytes whichever was installed last.
set(pointer_size ${CMAKE_SIZEOF_VOID_P})
unset(CMAKE_SIZEOF_VOID_P)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vexblocksConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
set(CMAKE_SIZEOF_VOID_P ${pointer_size})
if(NOT PROJECT_IS_TOP_LEVEL AND CMAKE_FIND_PACKAGE_REDIRECTS_DIR)
  configure_file(${PROJECT_BINARY_DIR}/vexblocksConfigVersion.cmake
    ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/vexblocks-config-version.cmake COPYONLY)
endif()

if(NOT VEXB_INSTALL)
  return()
endif()

# `cmake --install` puts under its prefix:
#   bin/                       blockhost, where this build is not a cross build
#   bin/<platform>/            blockhost of a cross build's platform, e.g.
#                              bin/windows-32/blockhost.exe
#   share/vexblocks/include/   the SDK's include root, the one folder on its
#                              users' include path, which holds nothing but
#                              vexblocks/: the framework's headers, as in the
#                              source tree (<vexblocks/plugin.h>), and in
#                              vexblocks/models/ the models' headers, a folder
#                              per model as in the source:
#                              <vexblocks/models/<name>/<name>.h> (their
#                              reference runs stay in the repository). Not
#                              include/: in a shared prefix (/usr) that folder
#                              holds every other package's headers, and the
#                              build machine's C library's, which must not
#                              reach a cross compiler
#   share/vexblocks/framework/ the framework's sources and exports.map, which
#                              every plug-in build compiles and links
#   lib/cmake/vexblocks/       the CMake package, find_package(vexblocks 1.0
#                              CONFIG): vexb_add_plugin (Plugins.cmake and
#                              the files it includes, as this build uses
#                              them itself), the toolchain
#                              files, and per platform the imported target
#                              vexb::blockhost-<platform>
# Everything but blockhost is the same for every platform, so the SDKs of
# several platforms share a prefix; an SDK of another version refuses to go
# into it.
#
# blockhost and its imported target are the install component "blockhost".
# A system-wide install (a distribution's package, prefix /usr) keeps no
# folders in bin/: there the component "blockhost-system", which a plain
# `cmake --install` leaves out, puts a cross build's blockhost into
# lib/vexblocks/<platform>/ instead, and the imported target with it (a
# native blockhost goes to bin/ either way):
#   cmake --install B --prefix P --component Unspecified
#   cmake --install B --prefix P --component blockhost-system
include(GNUInstallDirs)

set(VEXB_INSTALL_HEADERS ${CMAKE_INSTALL_DATADIR}/vexblocks/include)
set(VEXB_INSTALL_MODELS ${VEXB_INSTALL_HEADERS}/vexblocks/models)
set(VEXB_INSTALL_SOURCES ${CMAKE_INSTALL_DATADIR}/vexblocks/framework)
set(VEXB_INSTALL_PACKAGE ${CMAKE_INSTALL_LIBDIR}/cmake/vexblocks)
vexb_platform(platform)
set(bin ${CMAKE_INSTALL_BINDIR})
set(system_bin ${CMAKE_INSTALL_BINDIR})
if(CMAKE_CROSSCOMPILING)
  set(bin ${CMAKE_INSTALL_BINDIR}/${platform})
  set(system_bin lib/vexblocks/${platform})
endif()

install(CODE "set(VEXB_VERSION ${PROJECT_VERSION})
set(VEXB_VERSION_FILE \${CMAKE_INSTALL_PREFIX}/${VEXB_INSTALL_PACKAGE}/vexblocksConfigVersion.cmake)")
install(SCRIPT cmake/InstallGuard.cmake)
set_target_properties(blockhost PROPERTIES EXPORT_NAME blockhost-${platform})
install(TARGETS blockhost EXPORT vexblocks RUNTIME DESTINATION ${bin} COMPONENT blockhost)
install(EXPORT vexblocks NAMESPACE vexb:: FILE vexblocksTargets-${platform}.cmake
        DESTINATION ${VEXB_INSTALL_PACKAGE} COMPONENT blockhost)
# From a folder of its own: two exports of one file name and destination in
# one folder would share the file that CMake generates for both.
add_subdirectory(cmake/system-layout ${PROJECT_BINARY_DIR}/system-layout)
# The models go into the include root's vexblocks/models/ from models/.
install(DIRECTORY include/vexblocks DESTINATION ${VEXB_INSTALL_HEADERS}
        FILES_MATCHING PATTERN "*.h" PATTERN "*.inc")
install(DIRECTORY models/ DESTINATION ${VEXB_INSTALL_MODELS} FILES_MATCHING PATTERN "*.h")
install(DIRECTORY framework/ DESTINATION ${VEXB_INSTALL_SOURCES} FILES_MATCHING PATTERN "*.cpp")
install(FILES plugins/exports.map DESTINATION ${VEXB_INSTALL_SOURCES})
# The example block, which docs/writing-blocks.md builds from here.
install(DIRECTORY examples/clamp DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vexblocks-sdk/examples)

configure_package_config_file(cmake/vexblocksConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vexblocksConfig.cmake
  INSTALL_DESTINATION ${VEXB_INSTALL_PACKAGE}
  PATH_VARS VEXB_INSTALL_HEADERS VEXB_INSTALL_MODELS VEXB_INSTALL_SOURCES)
install(FILES
  ${PROJECT_BINARY_DIR}/vexblocksConfig.cmake
  ${PROJECT_BINARY_DIR}/vexblocksConfigVersion.cmake
  cmake/Plugins.cmake
  cmake/SdkRegistry.cmake
  cmake/ModelProbe.cmake
  cmake/WineTests.cmake
  cmake/Revisions.cmake
  DESTINATION ${VEXB_INSTALL_PACKAGE})
install(DIRECTORY cmake/ DESTINATION ${VEXB_INSTALL_PACKAGE}
        FILES_MATCHING PATTERN "toolchain-*.cmake" PATTERN system-layout EXCLUDE)
