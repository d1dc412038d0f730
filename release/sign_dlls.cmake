# The DLLs that the release zip takes, Authenticode-signed when a signing key
# is configured, else as built: each deliverable of MANIFEST from DIR into OUT.
#   cmake -DMANIFEST=deliverables.tsv -DDIR=bin -DOUT=folder -DEPOCH=seconds
#         [-DCERT=chain.pem -DKEY=key.pem|pkcs11:URI [-DPKCS11_MODULE=module.so] [-DTSA=url]]
#         -P sign_dlls.cmake
#
# The signing time is EPOCH (SOURCE_DATE_EPOCH): with one osslsigncode and one
# key, signing the same DLL twice gives the same bytes. A key on a hardware
# token is named by its pkcs11: URI and reached through PKCS11_MODULE (the
# p11-kit proxy by default). TSA, a timestamp server, countersigns the
# signature with the time it was made, which is no longer reproducible but
# outlives the certificate.

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(STRINGS ${MANIFEST} rows)
list(POP_FRONT rows)
set(sign "")
if(CERT AND KEY)
  set(sign osslsigncode sign -certs ${CERT} -key ${KEY} -h sha256 -time ${EPOCH})
  if(KEY MATCHES "^pkcs11:")
    if(NOT PKCS11_MODULE)
      set(PKCS11_MODULE /usr/lib/x86_64-linux-gnu/p11-kit-proxy.so)
    endif()
    list(APPEND sign -pkcs11module ${PKCS11_MODULE})
  endif()
  if(TSA)
    list(APPEND sign -ts ${TSA})
  endif()
elseif(CERT OR KEY)
  message(FATAL_ERROR "signing takes both VEXB_SIGN_CERT and VEXB_SIGN_KEY")
endif()
foreach(row IN LISTS rows)
  string(REGEX MATCH "^[^\t]+" deliverable "${row}")
  set(dll ${deliverable}.dll)
  if(sign)
    execute_process(COMMAND ${sign} -in ${DIR}/${dll} -out ${OUT}/${dll}
      OUTPUT_QUIET RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "osslsigncode could not sign ${dll}: ${error}")
    endif()
  else()
    file(COPY_FILE ${DIR}/${dll} ${OUT}/${dll})
  endif()
endforeach()
