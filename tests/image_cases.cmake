# blockhost inspect on DLLs that are not what a host loads: each fails with
# status 1, the facts it breaks fail with a detail that says why, and every
# other fact passes. A file cut short anywhere, or no image at all, is a
# failed fact too, never a crash.
#   cmake -DBLOCKHOST=host-blockhost -DDIR=bin -DMANIFEST=deliverables.tsv -DWORK=folder
#         -P image_cases.cmake

cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(good ${DIR}/pairsplit_r1.dll)
set(plugins ${DIR}/test-plugins)

# A deliverable cut short: nothing, inside the DOS header, inside the PE
# headers, and at half, where the headers are whole and the tables are not.
file(SIZE ${good} size)
math(EXPR half "${size} / 2")
foreach(length 0 48 300 ${half})
  execute_process(COMMAND head -c ${length} ${good} OUTPUT_FILE ${WORK}/cut_${length}.dll COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(WRITE ${WORK}/text.dll "not a DLL at all\n")
# A manifest that says pairsplit_r1 is revision 2.
file(READ ${MANIFEST} manifest)
string(REGEX REPLACE "(\npairsplit_r1\t[^\t]*\t)1\t" "\\12\t" manifest "${manifest}")
file(WRITE ${WORK}/revision_2.tsv "${manifest}")

#   file | options | the facts that fail, the first with its detail | that detail, a regular expression
set(cases
  "${plugins}/second_export.dll||export,version|^2 exports \\[vexbcppBlockEntryPoint, vexbcppBlockExtra\\] instead of vexbcppBlockEntryPoint alone$"
  "${plugins}/foreign_import.dll||imports,version|^KERNEL32.dll\\([0-9]+\\) msvcrt.dll\\([0-9]+\\) USER32.dll\\(1\\). imports from USER32.dll, which is not among the system DLLs a plug-in may use"
  "${plugins}/signal_writer.dll||version|^no version resource$"
  "${good}|--manifest ${WORK}/revision_2.tsv|names,version|^534 names, rows 1 to 534: revision 1, but the manifest says revision 2$"
  "${WORK}/cut_0.dll||format|^an empty file, neither a PE nor an ELF image$"
  "${WORK}/cut_48.dll||format|^the DOS header's pointer to the PE header at 0x3C needs 4 bytes, but the file ends at 0x30 \\(truncated\\)$"
  "${WORK}/cut_300.dll||format|^the optional header at 0x98 needs 224 bytes, but the file ends at 0x12C \\(truncated\\)$"
  "${WORK}/cut_${half}.dll||export,imports,names,version,description|^the exports cannot be read: the export directory at 0x[0-9A-F]+ needs 4 bytes, but the file ends at 0x[0-9A-F]+ \\(truncated\\)$"
  "${WORK}/text.dll||format|^neither a PE nor an ELF image: it starts with 6E 6F 74 20$")

set(problems "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 file)
  list(GET case 1 options)
  list(GET case 2 failing)
  list(GET case 3 detail)
  string(REPLACE "," ";" failing "${failing}")
  separate_arguments(options UNIX_COMMAND "${options}")
  execute_process(COMMAND ${BLOCKHOST} inspect ${file} ${options} --format json
    RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE error)
  get_filename_component(name ${file} NAME)
  if(NOT status EQUAL 1)
    list(APPEND problems "${name}: status ${status}, not 1: ${error}")
    continue()
  endif()
  string(JSON count LENGTH "${report}" plugins 0 checks)
  math(EXPR last "${count} - 1")
  set(failed "")
  foreach(i RANGE ${last})
    string(JSON fact GET "${report}" plugins 0 checks ${i} name)
    string(JSON result GET "${report}" plugins 0 checks ${i} result)
    string(JSON text GET "${report}" plugins 0 checks ${i} detail)
    if(result STREQUAL "fail")
      list(APPEND failed ${fact})
    endif()
    list(GET failing 0 first)
    if(fact STREQUAL first AND NOT text MATCHES "${detail}")
      list(APPEND problems "${name}: ${fact} says \"${text}\", not ${detail}")
    endif()
  endforeach()
  if(NOT failed STREQUAL failing)
    list(APPEND problems "${name}: the facts ${failed} fail, not ${failing}")
  endif()
endforeach()

# A file that is not there: status 3, as for check.
execute_process(COMMAND ${BLOCKHOST} inspect ${WORK}/missing.dll RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
if(NOT status EQUAL 3)
  list(APPEND problems "missing.dll: status ${status}, not 3")
endif()

# The text report and the JUnit file of the same run: a FAIL line per failed
# fact and the summary line, a failure per failed fact.
execute_process(COMMAND ${BLOCKHOST} inspect ${plugins}/second_export.dll --junit ${WORK}/junit.xml
  OUTPUT_VARIABLE text)
foreach(pattern "\nFAIL  export            2 exports \\[" "\nPASS  imports           KERNEL32.dll"
                "\nFAIL  [^\n]*second_export.dll: 9 of 11 checks passed")
  if(NOT text MATCHES "${pattern}")
    list(APPEND problems "the text report lacks ${pattern}:\n${text}")
  endif()
endforeach()
file(READ ${WORK}/junit.xml junit)
if(NOT junit MATCHES "<testcase classname=\"blockhost.second_export\" name=\"export\" time=\"0.000\">\n      <failure message=\"2 exports")
  list(APPEND problems "the JUnit report lacks the export's failure:\n${junit}")
endif()

if(problems)
  list(JOIN problems "\n" text)
  message(FATAL_ERROR "${text}")
endif()
