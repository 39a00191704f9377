# Compares the dynamic symbols the shared library defines with the expected
# interface: every file *.txt in EXPECTED_DIR lists demangled names, one a line.
execute_process(COMMAND nm -D --defined-only -C ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(actual "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; the name may hold blanks (C++ signatures).
  # Instances of the standard library's templates and inline functions of
  # OpenEXR's headers (which mark them visible) that an unoptimised build
  # leaves out of line, and the sanitizer's own markers, are not ours.
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^([a-z_ ]+ )?std::" AND NOT name MATCHES "^([a-z_ ]+ )?(Imf|Iex|Imath)_[0-9]+_[0-9]+::"
       AND NOT name MATCHES "^__odr_asan" AND NOT name MATCHES "^__(a|ub)san")
      list(APPEND actual "${name}")
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES actual)
list(SORT actual)

file(GLOB lists ${EXPECTED_DIR}/*.txt)
set(expected "")
foreach(f IN LISTS lists)
  file(STRINGS ${f} names)
  foreach(n IN LISTS names)
    if(NOT n STREQUAL "" AND NOT n MATCHES "^#")
      list(APPEND expected "${n}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES expected)
list(SORT expected)

set(extra ${actual})
list(REMOVE_ITEM extra ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
if(extra OR missing)
  string(REPLACE ";" "\n  " extra_text "${extra}")
  string(REPLACE ";" "\n  " missing_text "${missing}")
  message(FATAL_ERROR "exported symbols differ\nunexpected:\n  ${extra_text}\nmissing:\n  ${missing_text}")
endif()
list(LENGTH actual n)
message(STATUS "${n} exported symbols as expected")
