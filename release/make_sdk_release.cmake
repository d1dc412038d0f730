# The SDK's release, made the same, byte for byte, from the same SDK
# wherever and by whomever it is built:
#   cmake -DVERSION=... -DEPOCH=seconds -DSDK=prefix -DSYSTEM=prefix -DSTAGE=folder
#         -DDIST=folder -DTEXT=blockhost-README.txt.in -DDEBIAN=release/debian
#         -P make_sdk_release.cmake
#
# SDK is the SDK of every platform installed into one prefix (bin/blockhost,
# bin/windows-32/blockhost.exe, bin/windows-64/blockhost.exe, include/,
# share/vexblocks/, lib/cmake/vexblocks/), SYSTEM the same installed with the
# system layout (install_sdk.cmake) into the prefix /usr of a package's root.
# Into DIST go:
#   vexblocks-sdk-VERSION-linux-x86_64.tar.gz   SDK, under a folder of that name
#   vexblocks-sdk_VERSION_amd64.deb             SYSTEM as /usr: blockhost on the
#       PATH, the CMake package where find_package looks by default, the
#       Windows blockhosts in /usr/lib/vexblocks/; Depends from
#       dpkg-shlibdeps, Recommends wine (which runs the Windows blockhosts)
#   blockhost-VERSION-windows.zip               the two Windows blockhosts,
#       windows-32/ and windows-64/, and README.txt (from TEXT)
# Every file is dated EPOCH, owned by root (uid and gid 0) and mode 0755 or
# 0644, every archive in name order (archives.cmake). The package's data is
# compressed by one thread: xz by several threads writes other bytes.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/archives.cmake)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE} ${DIST})
set(maintainer "vexblocks developers <vexblocks@example.org>")

# The tarball.
set(name vexblocks-sdk-${VERSION}-linux-x86_64)
file(COPY ${SDK}/ DESTINATION ${STAGE}/${name})
vexb_tarball(${DIST}/${name}.tar.gz ${STAGE} ${EPOCH} ${name})

# The Windows zip.
set(name blockhost-${VERSION}-windows)
foreach(platform windows-32 windows-64)
  file(MAKE_DIRECTORY ${STAGE}/${name}/${platform})
  file(COPY_FILE ${SDK}/bin/${platform}/blockhost.exe ${STAGE}/${name}/${platform}/blockhost.exe)
endforeach()
configure_file(${TEXT} ${STAGE}/${name}/README.txt @ONLY NEWLINE_STYLE CRLF)
vexb_zip(${DIST}/${name}.zip ${STAGE} ${EPOCH}
  ${name}/README.txt ${name}/windows-32/blockhost.exe ${name}/windows-64/blockhost.exe)

# The Debian package: its root, its documents (copyright, changelog, the
# manual page of blockhost, made from its --help), its control file.
# The root is where a source package's build keeps it (debian/<package>),
# which dpkg-shlibdeps below expects.
set(root ${STAGE}/debian/vexblocks-sdk)
file(COPY ${SYSTEM}/ DESTINATION ${root}/usr)
set(doc ${root}/usr/share/doc/vexblocks-sdk)
file(MAKE_DIRECTORY ${doc})
file(COPY_FILE ${DEBIAN}/copyright ${doc}/copyright)
execute_process(COMMAND date -u -R -d @${EPOCH} OUTPUT_VARIABLE DATE OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(MAINTAINER "${maintainer}")
configure_file(${DEBIAN}/changelog.in ${STAGE}/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -c ${STAGE}/changelog OUTPUT_FILE ${doc}/changelog.gz
  COMMAND_ERROR_IS_FATAL ANY)
# The manual page, from the help of the package's own blockhost.
execute_process(COMMAND ${CMAKE_COMMAND} -DBLOCKHOST=${SDK}/bin/blockhost -DTEMPLATE=${DEBIAN}/blockhost.1.in
  -DVERSION=${VERSION} -DOUTPUT=${STAGE}/blockhost.1 -P ${CMAKE_CURRENT_LIST_DIR}/make_manpage.cmake
  COMMAND_ERROR_IS_FATAL ANY)
file(MAKE_DIRECTORY ${root}/usr/share/man/man1)
execute_process(COMMAND gzip -9 -n -c ${STAGE}/blockhost.1 OUTPUT_FILE ${root}/usr/share/man/man1/blockhost.1.gz
  COMMAND_ERROR_IS_FATAL ANY)

# The libraries blockhost needs, as dpkg-shlibdeps names their packages; it
# reads the package's name from a source package's control file, and knows
# the package's root by its DEBIAN folder.
file(MAKE_DIRECTORY ${root}/DEBIAN)
file(WRITE ${STAGE}/debian/control
  "Source: vexblocks-sdk\n\nPackage: vexblocks-sdk\nArchitecture: amd64\n")
execute_process(COMMAND dpkg-shlibdeps -O debian/vexblocks-sdk/usr/bin/blockhost WORKING_DIRECTORY ${STAGE}
  OUTPUT_VARIABLE depends COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^shlibs:Depends=([^\n]*)\n?$" "\\1" DEPENDS "${depends}")

# Installed-Size as dpkg counts it: KiB per file, rounded up, and one for
# every other entry.
file(GLOB_RECURSE entries LIST_DIRECTORIES true ${root}/*)
list(FILTER entries EXCLUDE REGEX "^${root}/DEBIAN(/|$)")
set(INSTALLED_SIZE 0)
foreach(entry IN LISTS entries)
  set(kib 1)
  if(NOT IS_DIRECTORY ${entry})
    file(SIZE ${entry} bytes)
    math(EXPR kib "(${bytes} + 1023) / 1024")
  endif()
  math(EXPR INSTALLED_SIZE "${INSTALLED_SIZE} + ${kib}")
endforeach()
configure_file(${DEBIAN}/control.in ${root}/DEBIAN/control @ONLY)
# The digests dpkg --verify compares the installed files with.
list(SORT entries)
set(md5sums "")
foreach(entry IN LISTS entries)
  if(NOT IS_DIRECTORY ${entry})
    file(MD5 ${entry} md5)
    file(RELATIVE_PATH path ${root} ${entry})
    string(APPEND md5sums "${md5}  ${path}\n")
  endif()
endforeach()
file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")

vexb_normalize(${root} ${EPOCH})
file(REMOVE ${DIST}/vexblocks-sdk_${VERSION}_amd64.deb)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${EPOCH}
          dpkg-deb --root-owner-group -Zxz -z9 --threads-max=1 --build ${root}
          ${DIST}/vexblocks-sdk_${VERSION}_amd64.deb
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
