# The release signed with throwaway keys, made for this run in WORK/keys and
# deleted at its end whatever the outcome: a CA and a code-signing
# certificate it issued (openssl), a second CA that signed nothing, and an
# Ed25519 key (ssh-keygen). The release's own scripts sign the DLLs twice
# (release/sign_dlls.cmake), zip them (release/make_zip.cmake) and attest and
# sign the result (release/attest.cmake); JUDGE (a GoogleTest program,
# tests/judge/) judges all of it.
#   cmake -DJUDGE=... -DBLOCKHOST=host-blockhost -DSOURCE=checkout -DBUILD=build
#         -DDIR=bin -DNAME=vexblocks-<version>-win32 -DVERSION=... -DEPOCH=seconds
#         -DWORK=folder -P release_trust.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
set(keys ${WORK}/keys)
file(MAKE_DIRECTORY ${keys})
set(manifest ${BUILD}/deliverables.tsv)

# run(command...): runs it, its output kept, and stops the run when it fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    file(REMOVE_RECURSE ${keys})
    message(FATAL_ERROR "${ARGN}: ${result}\n${out}")
  endif()
endfunction()

foreach(ca ca other_ca)
  run(openssl req -x509 -newkey rsa:2048 -nodes -keyout ${keys}/${ca}.key -out ${keys}/${ca}.pem -days 2
    -subj "/CN=Throwaway ${ca}" -addext "basicConstraints=critical,CA:true"
    -addext "keyUsage=critical,keyCertSign,cRLSign")
endforeach()
file(WRITE ${keys}/signer.ext
  "basicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
run(openssl req -newkey rsa:2048 -nodes -keyout ${keys}/signer.key -out ${keys}/signer.csr -subj "/CN=Throwaway signer")
run(openssl x509 -req -in ${keys}/signer.csr -CA ${keys}/ca.pem -CAkey ${keys}/ca.key -CAcreateserial
  -out ${keys}/signer.pem -days 2 -extfile ${keys}/signer.ext)
# (An empty passphrase does not pass through run()'s arguments.)
execute_process(COMMAND ssh-keygen -q -t ed25519 -N "" -C throwaway -f ${keys}/sums COMMAND_ERROR_IS_FATAL ANY)
file(READ ${keys}/sums.pub public)
file(WRITE ${keys}/allowed_signers "release@vexblocks ${public}")

set(sign ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DDIR=${DIR} -DEPOCH=${EPOCH}
  -DCERT=${keys}/signer.pem -DKEY=${keys}/signer.key)
run(${CMAKE_COMMAND} -DMANIFEST=${manifest} -DDIR=${DIR} -DEPOCH=${EPOCH} -DOUT=${WORK}/unsigned
  -P ${SOURCE}/release/sign_dlls.cmake)
run(${sign} -DOUT=${WORK}/signed -P ${SOURCE}/release/sign_dlls.cmake)
run(${sign} -DOUT=${WORK}/signed_again -P ${SOURCE}/release/sign_dlls.cmake)
run(${CMAKE_COMMAND} -DNAME=${NAME} -DVERSION=${VERSION} -DMANIFEST=${manifest}
  -DCHECKED=${BUILD}/release/pe_check.tsv -DHEADERS=${BUILD}/release/headers.tsv -DDIR=${WORK}/signed
  -DTEXT=${SOURCE}/release/README.txt.in -DSTAGE=${WORK}/stage -DZIP=${WORK}/dist/${NAME}.zip -DEPOCH=${EPOCH}
  -P ${SOURCE}/release/make_zip.cmake)
run(${CMAKE_COMMAND} -DDIST=${WORK}/dist -DSOURCE=${SOURCE} -DVERSION=${VERSION} -DEPOCH=${EPOCH}
  -DKEY=${keys}/sums -P ${SOURCE}/release/attest.cmake)
file(MAKE_DIRECTORY ${WORK}/unpacked/${NAME}.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/dist/${NAME}.zip
  WORKING_DIRECTORY ${WORK}/unpacked/${NAME}.zip COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND ${CMAKE_COMMAND} -E env RELEASE_TRUST_WORK=${WORK} BLOCKHOST=${BLOCKHOST}
  MANIFEST=${manifest} EPOCH=${EPOCH} ${JUDGE} RESULT_VARIABLE result)
file(REMOVE_RECURSE ${keys})
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the release signed with throwaway keys does not hold up (above)")
endif()
