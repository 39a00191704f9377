# Compares the dynamic symbols the shared library defines with the expected
# interface: every file *.txt in EXPECTED_DIR lists demangled names, one a line.
# Instances of the standard library's templates over built-in types (which the
# compiler emits with default visibility, most of them at -O0), inline
# functions of OpenEXR's headers (which mark them visible) and the
# sanitizer's ODR markers are not part of the interface and are left out.
execute_process(COMMAND nm -D --defined-only ${LIB}
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(mangled "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    set(name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "^(_ZN?K?St|_ZN?K?9__gnu_cxx|_ZT[ISV]N?St|__odr_asan)"
       AND NOT name MATCHES "^_Z(T[ISV])?N?K?[0-9]+(Imf|Iex|Imath)_[0-9]+_[0-9]+")
      string(APPEND mangled "${name}\n")
    endif()
  endif()
endforeach()
set(names_file ${CMAKE_CURRENT_BINARY_DIR}/exported_symbols_mangled.txt)
file(WRITE ${names_file} "${mangled}")
execute_process(COMMAND c++filt INPUT_FILE ${names_file}
  OUTPUT_VARIABLE demangled RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "c++filt failed")
endif()
string(REPLACE "\n" ";" actual "${demangled}")
list(REMOVE_ITEM actual "")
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
