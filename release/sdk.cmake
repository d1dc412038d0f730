# The SDK's release, made by the 32-bit Windows build beside the DLLs' zip
# (target sdk_release, part of the build):
#   - sdk/ (VEXB_SDK_STAGE): the SDK of every platform in one prefix, as
#     `cmake --install` of the build machine's SDK build (host-tools), of the
#     64-bit Windows one (sdk-win64) and of this build gives it: bin/blockhost,
#     bin/windows-32/blockhost.exe, bin/windows-64/blockhost.exe, include/,
#     share/vexblocks/, lib/cmake/vexblocks/ with each platform's imported
#     target; tests run its programs as an integrator who unpacked it would;
#   - the same three installed with the system layout, the package's /usr;
#   - in dist/ (VEXB_DIST): the SDK's tarball, its Debian package and the
#     Windows blockhosts' zip (make_sdk_release.cmake), and SHA256SUMS of
#     every file there, the DLLs' zip included.
set(builds "${VEXB_SDK_BUILDS}/host-tools|${VEXB_SDK_BUILDS}/sdk-win64|${PROJECT_BINARY_DIR}")
set(system ${CMAKE_CURRENT_BINARY_DIR}/sdk-system)
# What the SDK is made of: the three blockhosts and the sources the install
# copies.
file(GLOB_RECURSE sources CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/include/*.h ${PROJECT_SOURCE_DIR}/include/*.inc
  ${PROJECT_SOURCE_DIR}/models/*.h ${PROJECT_SOURCE_DIR}/framework/*.cpp
  ${PROJECT_SOURCE_DIR}/cmake/*.cmake ${PROJECT_SOURCE_DIR}/cmake/*.in ${PROJECT_SOURCE_DIR}/cmake/*.txt
  ${PROJECT_SOURCE_DIR}/examples/*)
set(made_of ${VEXB_HOST_BLOCKHOST} ${VEXB_SDK_BUILDS}/sdk-win64/bin/blockhost.exe
  $<TARGET_FILE:blockhost> ${sources} ${PROJECT_SOURCE_DIR}/plugins/exports.map
  ${CMAKE_CURRENT_SOURCE_DIR}/install_sdk.cmake)
add_custom_command(OUTPUT ${VEXB_SDK_STAGE}.stamp ${system}.stamp
  COMMAND ${CMAKE_COMMAND} -DBUILDS=${builds} -DPREFIX=${VEXB_SDK_STAGE} -DEPOCH=${VEXB_RELEASE_EPOCH} -DSTAMP=${VEXB_SDK_STAGE}.stamp
    -P ${CMAKE_CURRENT_SOURCE_DIR}/install_sdk.cmake
  COMMAND ${CMAKE_COMMAND} -DBUILDS=${builds} -DPREFIX=${system} -DSYSTEM=ON -DEPOCH=${VEXB_RELEASE_EPOCH} -DSTAMP=${system}.stamp
    -P ${CMAKE_CURRENT_SOURCE_DIR}/install_sdk.cmake
  DEPENDS host_blockhost sdk_win64 blockhost ${made_of}
  VERBATIM)

set(sdk_files ${VEXB_SDK_TARBALL} ${VEXB_SDK_DEB} ${VEXB_BLOCKHOST_ZIP})
add_custom_command(OUTPUT ${sdk_files}
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DEPOCH=${VEXB_RELEASE_EPOCH}
    -DSDK=${VEXB_SDK_STAGE} -DSYSTEM=${system} -DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/sdk-release
    -DDIST=${VEXB_DIST} -DTEXT=${CMAKE_CURRENT_SOURCE_DIR}/blockhost-README.txt.in
    -DDEBIAN=${CMAKE_CURRENT_SOURCE_DIR}/debian -P ${CMAKE_CURRENT_SOURCE_DIR}/make_sdk_release.cmake
  DEPENDS ${VEXB_SDK_STAGE}.stamp ${system}.stamp ${CMAKE_CURRENT_SOURCE_DIR}/make_sdk_release.cmake
    ${CMAKE_CURRENT_SOURCE_DIR}/archives.cmake ${CMAKE_CURRENT_SOURCE_DIR}/blockhost-README.txt.in
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/control.in ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog.in
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/copyright ${CMAKE_CURRENT_SOURCE_DIR}/debian/blockhost.1.in
    ${CMAKE_CURRENT_SOURCE_DIR}/make_manpage.cmake
  VERBATIM)

# Every file of the release, in the order SHA256SUMS lists them.
set(VEXB_DIST_FILES ${VEXB_RELEASE_ZIP} ${sdk_files})
set(names "")
foreach(file IN LISTS VEXB_DIST_FILES)
  get_filename_component(name ${file} NAME)
  list(APPEND names ${name})
endforeach()
list(JOIN names "|" names)
add_custom_command(OUTPUT ${VEXB_DIST}/SHA256SUMS
  COMMAND ${CMAKE_COMMAND} -DDIST=${VEXB_DIST} -DFILES=${names} -P ${CMAKE_CURRENT_SOURCE_DIR}/make_sums.cmake
  DEPENDS ${VEXB_DIST_FILES} ${CMAKE_CURRENT_SOURCE_DIR}/make_sums.cmake ${CMAKE_CURRENT_SOURCE_DIR}/archives.cmake
  VERBATIM)
add_custom_target(sdk_release ALL DEPENDS ${VEXB_DIST}/SHA256SUMS)
