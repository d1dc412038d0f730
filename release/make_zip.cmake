# The release zip of the 32-bit Windows deliverables, made the same, byte for
# byte, from the same DLLs wherever and by whomever it is built.
#   cmake -DNAME=vexblocks-<version>-win32 -DVERSION=... -DMANIFEST=deliverables.tsv
#         -DCHECKED=pe_check.tsv -DHEADERS=headers.tsv -DDIR=bin -DTEXT=README.txt.in
#         -DSTAGE=folder -DZIP=file.zip -DEPOCH=seconds -P make_zip.cmake
#
# NAME/ in the zip holds README.txt (for integrators, from TEXT), manifest.tsv
# (deliverable, model, revision, signature, version, service names, bytes,
# SHA-256, variables: the columns `blockhost inspect --manifest` reads are
# those of the build's deliverables.tsv), SHA256SUMS of the other files, the
# DLLs in the manifest's order, then each model's reference run,
# references/<model>/<model>.input.csv and <model>.csv, the two files beside
# its header (as `blockhost check --references references` finds them).
# CHECKED is the PE check's report (its service name counts), HEADERS names
# each deliverable's model header, whose first sentence says what the DLL
# computes, in the order of its operations.
#
# What would make two builds differ is fixed (vexb_zip, archives.cmake): every
# entry's time is EPOCH (SOURCE_DATE_EPOCH, or 1980-01-01, the earliest a zip
# holds), written in UTC; every file is mode 0644; the order is the one above.
cmake_minimum_required(VERSION 3.25)

# The revisions' service counts, for the text: REVISION_SERVICES_<n>.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/Revisions.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/archives.cmake)
vexb_revisions(REVISION ${CMAKE_CURRENT_LIST_DIR}/../include/vexblocks/revisions.inc)

# tsv(VAR FILE KEY_COLUMN VALUE_COLUMN): for each row, VAR_<key> = value.
macro(tsv var file key value)
  file(STRINGS ${file} lines)
  list(POP_FRONT lines header)
  string(REPLACE "\t" ";" header "${header}")
  list(FIND header ${key} key_index)
  list(FIND header ${value} value_index)
  foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" cells "${line}")
    list(GET cells ${key_index} k)
    list(GET cells ${value_index} v)
    set(${var}_${k} "${v}")
  endforeach()
endmacro()
# wrap(VAR TEXT): TEXT in lines of at most 78 characters, indented by two.
function(wrap var text)
  set(lines "")
  string(LENGTH "${text}" length)
  while(length GREATER 76)
    string(SUBSTRING "${text}" 0 77 head)
    string(FIND "${head}" " " cut REVERSE)
    if(cut LESS 1)
      break()
    endif()
    string(SUBSTRING "${text}" 0 ${cut} line)
    string(APPEND lines "  ${line}\n")
    math(EXPR cut "${cut} + 1")
    string(SUBSTRING "${text}" ${cut} -1 text)
    string(LENGTH "${text}" length)
  endwhile()
  set(${var} "${lines}  ${text}\n" PARENT_SCOPE)
endfunction()

tsv(names ${CHECKED} deliverable names)
tsv(header ${HEADERS} deliverable header)

set(folder ${STAGE}/${NAME})
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder})

file(STRINGS ${MANIFEST} rows)
list(POP_FRONT rows)
tsv(variables ${CHECKED} deliverable variables)
set(manifest "deliverable\tmodel\trevision\tsignature\tversion\tnames\tbytes\tsha256\tvariables\n")
set(DLLS "")
set(files "")
set(references "")
foreach(row IN LISTS rows)
  string(REPLACE "\t" ";" cells "${row}")
  list(GET cells 0 deliverable)
  list(GET cells 1 model)
  list(GET cells 2 revision)
  list(GET cells 3 signature)
  list(GET cells 4 version)
  set(dll ${deliverable}.dll)
  file(COPY_FILE ${DIR}/${dll} ${folder}/${dll})
  file(SIZE ${folder}/${dll} bytes)
  file(SHA256 ${folder}/${dll} sha256)
  string(APPEND manifest "${deliverable}\t${model}\t${revision}\t${signature}\t${version}\t${names_${deliverable}}\t${bytes}\t${sha256}\t${variables_${deliverable}}\n")
  list(APPEND files ${dll})

  # The model's reference run, once per model.
  get_filename_component(model_folder ${header_${deliverable}} DIRECTORY)
  get_filename_component(stem ${header_${deliverable}} NAME_WE)
  foreach(run ${stem}.input.csv ${stem}.csv)
    if(EXISTS ${model_folder}/${run} AND NOT references/${stem}/${run} IN_LIST references)
      file(MAKE_DIRECTORY ${folder}/references/${stem})
      file(COPY_FILE ${model_folder}/${run} ${folder}/references/${stem}/${run})
      list(APPEND references references/${stem}/${run})
    endif()
  endforeach()

  # What the DLL computes: the first sentence of its model's header comment.
  file(STRINGS ${header_${deliverable}} comment REGEX "^//")
  set(sentence "")
  foreach(line IN LISTS comment)
    string(REGEX REPLACE "^// ?" "" line "${line}")
    if(line STREQUAL "")
      break()
    endif()
    string(APPEND sentence " ${line}")
  endforeach()
  string(REGEX REPLACE "^ ([^.]*(\\.[^ ][^.]*)*\\.)( .*)?$" "\\1" sentence "${sentence}")
  wrap(sentence "${sentence}")
  string(REGEX REPLACE "^.*::" "" class "${model}")
  # Its variables by number, name and role, as the DLL describes them.
  set(described "")
  set(k 0)
  string(REPLACE "," ";" variables "${variables_${deliverable}}")
  foreach(variable IN LISTS variables)
    string(REPLACE ":" " (" variable "${variable}")
    if(NOT variable MATCHES "\\(signal$")
      list(APPEND described "V${k} ${variable})")
    endif()
    math(EXPR k "${k} + 1")
  endforeach()
  list(JOIN described ", " described)
  wrap(described "Variables: ${described}.")
  string(APPEND DLLS "${dll}: ${class}, revision ${revision}, signature ${signature}\n${sentence}${described}")
endforeach()
file(WRITE ${folder}/manifest.tsv "${manifest}")
configure_file(${TEXT} ${folder}/README.txt @ONLY)
list(PREPEND files README.txt manifest.tsv)
list(APPEND files ${references})

vexb_sums(${folder} ${files})
list(INSERT files 2 SHA256SUMS)

list(TRANSFORM files PREPEND ${NAME}/ OUTPUT_VARIABLE entries)
vexb_zip(${ZIP} ${STAGE} ${EPOCH} ${entries})
