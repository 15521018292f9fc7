# Windows build step: fails when a library of the program makes a
# std::filesystem::path from a narrow string. mingw's library reads such a string in
# the ANSI code page, so "répo" names "rÃ©po"; text becomes a path through
# platform::path_from_utf8, and a literal that becomes a path is written u8"...".
# Every such conversion, written out or implicit, instantiates path::_S_convert<char>
# in its object file, which keeps its mark (the conversion facet's vtable) at any
# optimisation level.
#   cmake -DNM=nm -DLIBRARIES="a.a;b.a" -P check-narrow-paths.cmake
set(found "")
foreach(lib ${LIBRARIES})
  # -A names the member (the source file's object) on each line.
  execute_process(COMMAND ${NM} -A ${lib} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${lib}")
  endif()
  string(REGEX MATCHALL "[^\n]*path10_S_convertIcE[^\n]*" hits "${symbols}")
  foreach(hit ${hits})
    string(REGEX REPLACE ":[0-9a-fA-F]* .*$" "" object "${hit}")
    list(APPEND found "${object}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES found)
if(found)
  list(JOIN found "\n  " shown)
  message(FATAL_ERROR "a path made from a narrow string, which Windows reads in the ANSI code "
    "page; make it with platform::path_from_utf8 (or from a u8\"...\" literal) in:\n  ${shown}")
endif()
