# How the release's DLLs are signed, from the environment the build is
# configured in: VEXB_SIGN_CERT (the certificate chain, PEM), VEXB_SIGN_KEY (a
# PEM key file or a pkcs11: URI), VEXB_SIGN_PKCS11_MODULE and VEXB_SIGN_TSA
# (both optional). Without a certificate and key the DLLs go unsigned.
#   VEXB_SIGN_DLLS     the command that runs sign_dlls.cmake, less OUT and -P
#   VEXB_SIGN_DEPENDS  what the signed DLLs depend on besides the DLLs
set(signing "$ENV{VEXB_SIGN_CERT}\n$ENV{VEXB_SIGN_KEY}\n$ENV{VEXB_SIGN_PKCS11_MODULE}\n$ENV{VEXB_SIGN_TSA}\n")
# Rewritten only when it changes, so that the zip is made again then.
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/signing.txt CONTENT "${signing}" @ONLY)
set(VEXB_SIGN_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/signing.txt)
foreach(file IN ITEMS "$ENV{VEXB_SIGN_CERT}" "$ENV{VEXB_SIGN_KEY}")
  if(file AND NOT file MATCHES "^pkcs11:")
    list(APPEND VEXB_SIGN_DEPENDS ${file})
  endif()
endforeach()
set(VEXB_SIGN_DLLS ${CMAKE_COMMAND} -DMANIFEST=${PROJECT_BINARY_DIR}/deliverables.tsv
  -DDIR=${CMAKE_LIBRARY_OUTPUT_DIRECTORY} -DEPOCH=${VEXB_RELEASE_EPOCH}
  "-DCERT=$ENV{VEXB_SIGN_CERT}" "-DKEY=$ENV{VEXB_SIGN_KEY}"
  "-DPKCS11_MODULE=$ENV{VEXB_SIGN_PKCS11_MODULE}" "-DTSA=$ENV{VEXB_SIGN_TSA}")
