# What the release says of itself, over whatever files DIST holds: an SPDX 2.3
# SBOM per artifact (<artifact>.spdx.json), one provenance statement for the
# release (provenance.intoto.json: an in-toto Statement v1 with an SLSA
# provenance v1 predicate), SHA256SUMS of every file, and, with KEY (an
# OpenSSH Ed25519 private key, or its public half with the key in ssh-agent),
# detached signatures SHA256SUMS.sig and provenance.intoto.json.sig.
#   cmake -DDIST=dist -DSOURCE=checkout -DEPOCH=seconds [-DKEY=file] -P attest.cmake
#
# All of it is the same, byte for byte, from the same artifacts, source
# commit, toolchain and EPOCH (SOURCE_DATE_EPOCH): the times are EPOCH, the
# SBOM's namespace is the artifact's own SHA-256, the lists are sorted, and an
# Ed25519 signature is a function of the key and the bytes alone.

cmake_minimum_required(VERSION 3.25)

file(REAL_PATH ${DIST} DIST)
file(REAL_PATH ${SOURCE} SOURCE)
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)

# The artifacts: every file of DIST but what this script writes.
file(GLOB artifacts RELATIVE ${DIST} ${DIST}/*)
list(FILTER artifacts EXCLUDE REGEX "(\\.spdx\\.json|\\.intoto\\.json|\\.sig|^SHA256SUMS)$")
list(SORT artifacts)
if(NOT artifacts)
  message(FATAL_ERROR "${DIST} holds no artifact")
endif()

# The Debian package versions of the toolchain, as "name version" lines.
set(toolchain_packages cmake ninja-build zip g++ g++-mingw-w64-i686 gcc-mingw-w64-i686-win32
  gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686 g++-mingw-w64-x86-64
  gcc-mingw-w64-x86-64-win32 gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  libcli11-dev nlohmann-json3-dev osslsigncode openssh-client dpkg dpkg-dev)
# An OCI image is made by mmdebstrap, hard-linked by util-linux's hardlink and
# packed by tar and umoci.
if(artifacts MATCHES "-oci\\.tar(;|$)")
  list(APPEND toolchain_packages mmdebstrap tar umoci util-linux)
endif()
execute_process(COMMAND dpkg-query -W -f=\${Package}\t\${Version}\t\${db:Status-Status}\n ${toolchain_packages}
  OUTPUT_VARIABLE installed ERROR_QUIET)
string(REPLACE "\n" ";" installed "${installed}")
list(FILTER installed INCLUDE REGEX "\tinstalled$")
list(TRANSFORM installed REPLACE "\tinstalled$" "")
list(SORT installed)
# version(VAR package): its version, or NOASSERTION.
function(version var package)
  set(value NOASSERTION)
  foreach(line IN LISTS installed)
    string(FIND "${line}" "${package}\t" at)
    if(at EQUAL 0)
      string(LENGTH "${package}\t" length)
      string(SUBSTRING "${line}" ${length} -1 value)
    endif()
  endforeach()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

# q(VAR text): text as a JSON string.
function(q var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()

# A component that the artifact links in or relies on, as an SPDX package:
# component(VAR id name version licence supplier comment).
function(component var id name version licence supplier comment)
  q(name_q "${name}")
  q(version_q "${version}")
  q(comment_q "${comment}")
  set(${var} "    {\"SPDXID\": \"SPDXRef-${id}\", \"name\": ${name_q}, \"versionInfo\": ${version_q},
     \"supplier\": \"${supplier}\", \"downloadLocation\": \"NOASSERTION\", \"filesAnalyzed\": false,
     \"licenseConcluded\": \"${licence}\", \"licenseDeclared\": \"${licence}\", \"copyrightText\": \"NOASSERTION\",
     \"comment\": ${comment_q}}" PARENT_SCOPE)
endfunction()

# image_packages(VAR listing): the lines of an image's package list.
function(image_packages var listing)
  file(STRINGS ${listing} lines)
  list(FILTER lines INCLUDE REGEX "^[^\t]+\t[^\t]+$")
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()

# purl(VAR name version): the package URL of a Debian package; a name with
# an architecture (name:arch) gives it as the arch qualifier.
function(purl var name version)
  set(qualifier "")
  if(name MATCHES "^([^:]+):(.+)$")
    set(name ${CMAKE_MATCH_1})
    set(qualifier "?arch=${CMAKE_MATCH_2}")
  endif()
  string(REPLACE ":" "%3A" version "${version}")
  string(REPLACE "+" "%2B" version "${version}")
  set(${var} "pkg:deb/debian/${name}@${version}${qualifier}" PARENT_SCOPE)
endfunction()

set(work ${DIST}/.attest)
set(subjects "")
foreach(artifact IN LISTS artifacts)
  set(path ${DIST}/${artifact})
  file(SHA1 ${path} sha1)
  file(SHA256 ${path} sha256)
  q(artifact_q "${artifact}")
  list(APPEND subjects "    {\"name\": ${artifact_q}, \"digest\": {\"sha256\": \"${sha256}\"}}")

  # What the artifact holds, unpacked: a zip or tarball by cmake, a Debian
  # package by dpkg-deb.
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  if(artifact MATCHES "\\.(zip|tar|tar\\.gz|tgz|tar\\.xz|tar\\.zst)$")
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${path} WORKING_DIRECTORY ${work} COMMAND_ERROR_IS_FATAL ANY)
  elseif(artifact MATCHES "\\.deb$")
    execute_process(COMMAND dpkg-deb -x ${path} ${work} COMMAND_ERROR_IS_FATAL ANY)
  else()
    file(COPY_FILE ${path} ${work}/${artifact})
  endif()
  file(GLOB_RECURSE contents LIST_DIRECTORIES false RELATIVE ${work} ${work}/*)
  list(SORT contents)

  set(files "")
  set(relationships "    {\"spdxElementId\": \"SPDXRef-DOCUMENT\", \"relationshipType\": \"DESCRIBES\", \"relatedSpdxElement\": \"SPDXRef-Artifact\"}")
  set(has_dll FALSE)
  set(has_host FALSE)
  set(n 0)
  foreach(file IN LISTS contents)
    math(EXPR n "${n} + 1")
    file(SHA1 ${work}/${file} file_sha1)
    file(SHA256 ${work}/${file} file_sha256)
    q(file_q "./${file}")
    list(APPEND files "    {\"SPDXID\": \"SPDXRef-File-${n}\", \"fileName\": ${file_q},
     \"checksums\": [{\"algorithm\": \"SHA1\", \"checksumValue\": \"${file_sha1}\"},
                   {\"algorithm\": \"SHA256\", \"checksumValue\": \"${file_sha256}\"}],
     \"licenseConcluded\": \"NOASSERTION\", \"copyrightText\": \"NOASSERTION\"}")
    list(APPEND relationships "    {\"spdxElementId\": \"SPDXRef-Artifact\", \"relationshipType\": \"CONTAINS\", \"relatedSpdxElement\": \"SPDXRef-File-${n}\"}")
    if(file MATCHES "\\.dll$")
      set(has_dll TRUE)
    endif()
    if(file MATCHES "(^|/)(blockhost(\\.exe)?|vexblocks/[^/]*\\.h)$")
      set(has_host TRUE)
    endif()
  endforeach()

  # What the files link in or rely on: the DLLs the MinGW runtime and libgcc
  # (linked statically) and the two system DLLs they import; blockhost and
  # the SDK CLI11 and nlohmann-json.
  set(packages "")
  set(licences "")
  if(has_dll)
    version(crt mingw-w64-i686-dev)
    version(gcc g++-mingw-w64-i686)
    component(p mingw-w64-runtime mingw-w64-runtime "${crt}" "ZPL-2.1 AND LicenseRef-Public-Domain"
      "Organization: mingw-w64" "the MinGW-w64 runtime's startup code and CRT glue, linked statically into each DLL")
    list(APPEND packages "${p}")
    list(APPEND relationships "    {\"spdxElementId\": \"SPDXRef-Artifact\", \"relationshipType\": \"STATIC_LINK\", \"relatedSpdxElement\": \"SPDXRef-mingw-w64-runtime\"}")
    component(p libgcc libgcc "${gcc}" "GPL-3.0-or-later WITH GCC-exception-3.1"
      "Organization: GNU" "libgcc's helpers, linked statically into each DLL under the GCC runtime library exception")
    list(APPEND packages "${p}")
    list(APPEND relationships "    {\"spdxElementId\": \"SPDXRef-Artifact\", \"relationshipType\": \"STATIC_LINK\", \"relatedSpdxElement\": \"SPDXRef-libgcc\"}")
    foreach(system KERNEL32.dll msvcrt.dll)
      string(REPLACE "." "-" id "${system}")
      component(p ${id} ${system} NOASSERTION NOASSERTION NOASSERTION
        "a system DLL of Windows, imported at load and not shipped")
      list(APPEND packages "${p}")
      list(APPEND relationships "    {\"spdxElementId\": \"SPDXRef-Artifact\", \"relationshipType\": \"DEPENDS_ON\", \"relatedSpdxElement\": \"SPDXRef-${id}\"}")
    endforeach()
    set(licences ",
  \"hasExtractedLicensingInfos\": [{\"licenseId\": \"LicenseRef-Public-Domain\", \"name\": \"Public domain\",
    \"extractedText\": \"The parts of the MinGW-w64 runtime placed in the public domain by their authors.\"}]")
  endif()
  if(has_host)
    version(cli11 libcli11-dev)
    version(json nlohmann-json3-dev)
    component(p CLI11 CLI11 "${cli11}" BSD-3-Clause "Organization: CLI11"
      "command-line parsing of blockhost, header-only, compiled in")
    list(APPEND packages "${p}")
    list(APPEND relationships "    {\"spdxElementId\": \"SPDXRef-Artifact\", \"relationshipType\": \"STATIC_LINK\", \"relatedSpdxElement\": \"SPDXRef-CLI11\"}")
    component(p nlohmann-json nlohmann-json "${json}" MIT "Organization: nlohmann"
      "JSON of blockhost's reports, header-only, compiled in")
    list(APPEND packages "${p}")
    list(APPEND relationships "    {\"spdxElementId\": \"SPDXRef-Artifact\", \"relationshipType\": \"STATIC_LINK\", \"relatedSpdxElement\": \"SPDXRef-nlohmann-json\"}")
  endif()

  # An OCI image: the Debian packages of its root, from the package list
  # beside it (X-oci.packages beside X-oci.tar: dpkg-query's "name<TAB>version"
  # lines, the name with its architecture where packages of two share it).
  string(REGEX REPLACE "\\.tar$" ".packages" listing "${artifact}")
  if(artifact MATCHES "-oci\\.tar$" AND EXISTS ${DIST}/${listing})
    image_packages(debs ${DIST}/${listing})
    set(n 0)
    foreach(line IN LISTS debs)
      math(EXPR n "${n} + 1")
      string(REPLACE "\t" ";" cells "${line}")
      list(GET cells 0 deb)
      list(GET cells 1 deb_version)
      purl(url "${deb}" "${deb_version}")
      component(p Deb-${n} "${deb}" "${deb_version}" NOASSERTION "Organization: Debian"
        "a Debian package installed in the image's root")
      string(REGEX REPLACE "}$" ",
     \"externalRefs\": [{\"referenceCategory\": \"PACKAGE-MANAGER\", \"referenceType\": \"purl\", \"referenceLocator\": \"${url}\"}]}" p "${p}")
      list(APPEND packages "${p}")
      list(APPEND relationships "    {\"spdxElementId\": \"SPDXRef-Artifact\", \"relationshipType\": \"CONTAINS\", \"relatedSpdxElement\": \"SPDXRef-Deb-${n}\"}")
    endforeach()
  endif()

  set(artifact_package "    {\"SPDXID\": \"SPDXRef-Artifact\", \"name\": ${artifact_q}, \"versionInfo\": \"${VERSION}\",
     \"supplier\": \"Organization: vexblocks\", \"downloadLocation\": \"NOASSERTION\", \"packageFileName\": ${artifact_q},
     \"filesAnalyzed\": false,
     \"checksums\": [{\"algorithm\": \"SHA1\", \"checksumValue\": \"${sha1}\"},
                   {\"algorithm\": \"SHA256\", \"checksumValue\": \"${sha256}\"}],
     \"licenseConcluded\": \"NOASSERTION\", \"licenseDeclared\": \"NOASSERTION\", \"copyrightText\": \"NOASSERTION\"}")
  list(PREPEND packages "${artifact_package}")
  list(JOIN packages ",\n" packages)
  list(JOIN files ",\n" files)
  list(JOIN relationships ",\n" relationships)
  file(WRITE ${DIST}/${artifact}.spdx.json "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": ${artifact_q},
  \"documentNamespace\": \"https://vexblocks.invalid/spdx/${artifact}-${sha256}\",
  \"creationInfo\": {\"created\": \"${created}\", \"creators\": [\"Tool: vexblocks-release-attest-${VERSION}\", \"Organization: vexblocks\"]},
  \"packages\": [
${packages}
  ],
  \"files\": [
${files}
  ],
  \"relationships\": [
${relationships}
  ]${licences}
}
")
endforeach()
file(REMOVE_RECURSE ${work})

# The provenance: what was built (every artifact's digest), from what (the
# source commit and the toolchain's packages), how (the build command and
# SOURCE_DATE_EPOCH), by whom (this machine's build, no hosted builder).
set(commit "")
execute_process(COMMAND git -C ${SOURCE} rev-parse HEAD OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET RESULT_VARIABLE no_git)
set(source_entry "")
if(NOT no_git AND commit)
  set(source_entry "      {\"uri\": \"git+vexblocks\", \"digest\": {\"gitCommit\": \"${commit}\"}},\n")
endif()
set(dependencies "")
foreach(line IN LISTS installed)
  string(REPLACE "\t" ";" cells "${line}")
  list(GET cells 0 package)
  list(GET cells 1 package_version)
  purl(url "${package}" "${package_version}")
  q(version_q "${package_version}")
  list(APPEND dependencies "      {\"uri\": \"${url}\", \"name\": \"${package}\", \"annotations\": {\"version\": ${version_q}}}")
endforeach()
# An image's root: every package it holds, each in that image.
set(command "scripts/build")
foreach(artifact IN LISTS artifacts)
  string(REGEX REPLACE "\\.tar$" ".packages" listing "${artifact}")
  if(artifact MATCHES "-oci\\.tar$" AND EXISTS ${DIST}/${listing})
    set(command "scripts/build --image")
    image_packages(debs ${DIST}/${listing})
    foreach(line IN LISTS debs)
      string(REPLACE "\t" ";" cells "${line}")
      list(GET cells 0 package)
      list(GET cells 1 package_version)
      purl(url "${package}" "${package_version}")
      q(version_q "${package_version}")
      list(APPEND dependencies "      {\"uri\": \"${url}\", \"name\": \"${package}\", \"annotations\": {\"version\": ${version_q}, \"image\": \"${artifact}\"}}")
    endforeach()
  endif()
endforeach()
list(JOIN dependencies ",\n" dependencies)
list(JOIN subjects ",\n" subjects)
set(commit_q "null")
if(commit)
  set(commit_q "\"${commit}\"")
endif()
file(WRITE ${DIST}/provenance.intoto.json "{
  \"_type\": \"https://in-toto.io/Statement/v1\",
  \"subject\": [
${subjects}
  ],
  \"predicateType\": \"https://slsa.dev/provenance/v1\",
  \"predicate\": {
    \"buildDefinition\": {
      \"buildType\": \"https://vexblocks.invalid/build/scripts-build/v1\",
      \"externalParameters\": {\"command\": \"${command}\", \"sourceCommit\": ${commit_q}, \"SOURCE_DATE_EPOCH\": \"${EPOCH}\"},
      \"internalParameters\": {\"preset\": \"win32\"},
      \"resolvedDependencies\": [
${source_entry}${dependencies}
      ]
    },
    \"runDetails\": {
      \"builder\": {\"id\": \"https://vexblocks.invalid/builder/maintainer-machine\"},
      \"metadata\": {\"invocationId\": \"${commit}-${EPOCH}\", \"startedOn\": \"${created}\", \"finishedOn\": \"${created}\"}
    }
  }
}
")

# SHA256SUMS of every file, the SBOMs and the provenance among them.
file(GLOB listed RELATIVE ${DIST} ${DIST}/*)
list(FILTER listed EXCLUDE REGEX "(\\.sig|^SHA256SUMS)$")
list(SORT listed)
include(${CMAKE_CURRENT_LIST_DIR}/archives.cmake)
vexb_sums(${DIST} ${listed})

# The signatures, each of the whole file, in the namespace "file".
file(REMOVE ${DIST}/SHA256SUMS.sig ${DIST}/provenance.intoto.json.sig)
if(KEY)
  foreach(signed SHA256SUMS provenance.intoto.json)
    execute_process(COMMAND ssh-keygen -q -Y sign -f ${KEY} -n file ${DIST}/${signed} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()
