# Runs the psd_layers example on the bundled layered PSD and compares the
# merged image it wrote with the one ImageMagick stored in the input (both are
# the layers composited over an opaque backdrop).
#   cmake -DEXAMPLE=psd_layers -DINPUT=layers.psd -DWORK_DIR=dir -P psd_layers_check.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${EXAMPLE} ${INPUT} ${WORK_DIR}/out.psd RESULT_VARIABLE rc OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "psd_layers ended with ${rc}")
endif()
if(NOT out MATCHES "3 layers" OR NOT out MATCHES "4 layers" OR NOT out MATCHES "\"Red glass\"")
  message(FATAL_ERROR "psd_layers did not list the layers expected")
endif()
if(NOT EXISTS /usr/bin/compare)
  message(STATUS "SKIPPED: ImageMagick's /usr/bin/compare is not installed")
  return()
endif()
execute_process(COMMAND /usr/bin/compare -metric AE -fuzz 2% ${INPUT}[0] ${WORK_DIR}/out.psd[0] null:
  RESULT_VARIABLE rc ERROR_VARIABLE differing)
string(STRIP "${differing}" differing)
if(NOT differing EQUAL 0)
  message(FATAL_ERROR "the merged image differs from the input's in ${differing} pixels (${rc})")
endif()
