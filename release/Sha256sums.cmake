# sha256sums(FOLDER FILE...): FOLDER/SHA256SUMS, a line per file in the order
# given, as `sha256sum` writes it and `sha256sum -c` reads it.
function(sha256sums folder)
  set(sums "")
  foreach(file IN LISTS ARGN)
    file(SHA256 ${folder}/${file} sha256)
    string(APPEND sums "${sha256}  ${file}\n")
  endforeach()
  file(WRITE ${folder}/SHA256SUMS "${sums}")
endfunction()
