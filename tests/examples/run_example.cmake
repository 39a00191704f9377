# Runs one example program: it must end with status 0 and print text that
# matches every regular expression of EXPECT (a list).
#   cmake -DCOMMAND="prog;arg;..." -DEXPECT="regex;..." -P run_example.cmake
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${COMMAND} ended with ${rc}")
endif()
foreach(pattern IN LISTS EXPECT)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "the output does not match \"${pattern}\"")
  endif()
endforeach()
