# What the compiler refuses in a model: each case is a small source that
# declares a model and builds its entry point; a right one compiles, a wrong
# one fails with the framework's own message. Only the compiler runs
# (-fsyntax-only), nothing is linked or started; the headers every case
# includes are compiled once, as a precompiled header, so that a case costs
# a fraction of a second.
#   cmake -DCXX=compiler "-DFLAGS=flags" -DSOURCE=checkout -DWORK=folder -P model_refusals.cmake
cmake_minimum_required(VERSION 3.25)

# A case is: outcome | the body of Evaluate(Block& v, void*) of model M below,
# or a model N of its own | the message of a refusal. '$' stands for ';'.
set(cases
  "ok|v.Set<\"y\">(v.Get<\"x\">() + v.Get<2>())$ v.Set<\"y\">(v.Get<\"y\">() * 2.0)$ v.Set<\"b\">(v.Get<\"b\">())|"
  "fails|v.Set<\"x\">(1.0)|an input is read only: the model may not write it"
  "fails|v.Set<2>(1.0)|an input is read only: the model may not write it"
  "fails|v.Get<\"z\">()|the block has no variable of that name"
  "fails|v.Get<\"X\">()|the block has no variable of that name"
  "fails|v.Get<7>()|the block has no such variable"
  "fails|v.Get<\"s0\">()|a model neither reads nor writes a signal"
  "fails|v.Set<1>(0.0)|a model neither reads nor writes a signal"
  "fails|v.Get<\"spare\">()|the variable is declared unused"
  "fails|v.Set<\"spare\">(0.0)|the variable is declared unused")

# Models declared wrongly, and a deliverable's model made to write an input.
list(APPEND cases
  "ok|model: struct N : vexb::models::PairSplit {}$|"
  "fails|model: struct N : vexb::models::PairSplit { static void Evaluate(Block& v, void*) { v.Set<\"total1\">(0.0)$ } }$|an input is read only"
  "fails|model: struct N : vexb::models::Scaled { static void Evaluate(Block& v, void*) { v.Set<\"product\">(v.Get<\"spare1\">())$ } }$|the variable is declared unused"
  "fails|model: struct N { static constexpr vexb::Variables kVariables{vexb::Signal(\"a\"), vexb::Input(\"a\")}$ static void Evaluate(vexb::BlockInstance<kVariables>&, void*) {} }$|two variables have the same name"
  "fails|model: struct N { static constexpr vexb::Variables kVariables{vexb::Signal(\"a\"), vexb::Input(\"2b\")}$ static void Evaluate(vexb::BlockInstance<kVariables>&, void*) {} }$|a variable's name is letters, digits and '_'"
  "fails|model: struct N { static void Evaluate(int&, void*) {} }$|the model states no variables"
  "fails|model: struct N { static constexpr vexb::Variables kVariables{vexb::Signal(\"a\"), vexb::Input(\"b\")}$ static constexpr vexb::FixedString kSignature = \"{SS}\"$ static void Evaluate(vexb::BlockInstance<kVariables>&, void*) {} }$|the model's kSignature is not the signature of its variables")

set(model "struct M {
  static constexpr vexb::Variables kVariables{
      vexb::Signal(\"s0\"), vexb::Signal(\"s1\"), vexb::Input(\"x\"), vexb::Output(\"y\"),
      vexb::InputOutput(\"b\"), vexb::Unused(\"spare\")};
  using Block = vexb::BlockInstance<kVariables>;
  static void Evaluate(Block& v, void*) { @BODY@; }
};
template struct vexb::EntryPoint<M, 2>;
")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(includes -I${SOURCE}/include -I${SOURCE}/include/vexblocks -I${SOURCE}/models)
# Both ways to name the framework's headers: the bare name of 1.0 and the
# SDK's <vexblocks/...>, which name the same files.
file(WRITE ${WORK}/prelude.h "#include \"entry_point.h\"
#include <vexblocks/block_instance.h>
#include \"pairsplit/pairsplit.h\"
#include \"scaled/scaled.h\"
")
execute_process(COMMAND ${CXX} ${flags} -std=c++20 ${includes} -x c++-header ${WORK}/prelude.h
  -o ${WORK}/prelude.h.gch RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the framework's headers do not compile (status ${result}):\n${out}")
endif()
set(failed 0)
set(n 0)
foreach(case IN LISTS cases)
  math(EXPR n "${n} + 1")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 outcome)
  list(GET parts 1 code)
  list(GET parts 2 pattern)
  string(REPLACE "$" ";" code "${code}")
  if(code MATCHES "^model: (.*)")
    set(code "${CMAKE_MATCH_1}\ntemplate struct vexb::EntryPoint<N, 1>;\n")
  else()
    string(REPLACE "@BODY@" "${code}" code "${model}")
  endif()
  set(source ${WORK}/case${n}.cpp)
  file(WRITE ${source} "${code}")
  execute_process(COMMAND ${CXX} ${flags} -std=c++20 -fsyntax-only ${includes}
    -include ${WORK}/prelude.h ${source}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(got fails)
  if(result EQUAL 0)
    set(got ok)
  endif()
  string(REGEX REPLACE "[ \t\n]+" " " out "${out}")
  if(NOT got STREQUAL outcome OR (outcome STREQUAL "fails" AND NOT out MATCHES "${pattern}"))
    message(SEND_ERROR "case ${n} (${source}): wanted '${outcome}' with '${pattern}', "
                       "the compiler said (status ${result}):\n${out}")
    set(failed 1)
  endif()
endforeach()
if(NOT failed)
  message(STATUS "${n} models compiled or were refused as expected")
endif()
