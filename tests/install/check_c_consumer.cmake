# Installs the build tree into a scratch prefix and uses it as a program from
# outside the project would:
# - `pkg-config fbimage` gives no Imath flags, since the C interface needs
#   none; `pkg-config fbimage-imagetype` adds them for the image objects;
# - the copy_image example, built as C11 with -pedantic -Wall -Wextra -Werror
#   and AddressSanitizer from the pkg-config flags alone, converts a PNG to
#   TIFF and to 16-bit TIFF (8-byte pixels), both equal to the PNG for
#   ImageMagick;
# - the load_float_image example builds with fbimage-imagetype and loads an
#   OpenEXR file;
# - a CMake project using find_package(FBImage) configures without a warning
#   or a notice (Debian's Imath config otherwise reports its Python module
#   missing whenever python3-imath is not installed).
#   cmake -DBUILD_DIR= -DSOURCE_DIR=tests/install -DEXAMPLES_DIR=examples
#         -DWORK_DIR= -DCC= -DCXX= -DSANITIZE=ON|OFF -P check_c_consumer.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()

file(GLOB pcdir ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
get_filename_component(libdir "${pcdir}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
function(pkg_flags package result)
  execute_process(COMMAND pkg-config --cflags --libs ${package} OUTPUT_VARIABLE flags RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know ${package}")
  endif()
  message(STATUS "pkg-config ${package}: ${flags}")
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${result} "${flags}" PARENT_SCOPE)
endfunction()
pkg_flags(fbimage c_flags)
pkg_flags(fbimage-imagetype cxx_flags)
if(c_flags MATCHES "Imath")
  message(FATAL_ERROR "pkg-config fbimage hands a C program Imath flags: ${c_flags}")
endif()
if(NOT cxx_flags MATCHES "-lImath")
  message(FATAL_ERROR "pkg-config fbimage-imagetype does not link Imath: ${cxx_flags}")
endif()

# The installed library of a sanitizer build needs the sanitizer runtimes in
# the program; in a plain build AddressSanitizer checks the program itself.
set(sanitize -fsanitize=address -fno-omit-frame-pointer)
if(SANITIZE)
  set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()
set(ENV{ASAN_OPTIONS} "halt_on_error=1:detect_leaks=1")
function(build compiler source output)
  execute_process(COMMAND ${compiler} ${source} ${ARGN} ${sanitize} -Wl,-rpath,${libdir} -o ${output}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building ${source} against the install failed")
  endif()
endfunction()
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message(STATUS "${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} ended with ${rc}")
  endif()
endfunction()

build(${CC} ${EXAMPLES_DIR}/copy_image.c ${WORK_DIR}/copy_image -std=c11 -pedantic -Wall -Wextra -Werror
  ${c_flags})
set(png ${EXAMPLES_DIR}/data/sample.png)
run(${WORK_DIR}/copy_image ${png} ${WORK_DIR}/sample.tif tiff)
run(${WORK_DIR}/copy_image ${png} ${WORK_DIR}/sample16.tif tiff16)
run(${WORK_DIR}/copy_image -rows ${png} ${WORK_DIR}/rows16.tif tiff16)
if(EXISTS /usr/bin/compare)
  foreach(tiff sample.tif:8 sample16.tif:16 rows16.tif:16)
    string(REPLACE ":" ";" tiff "${tiff}")
    list(GET tiff 0 name)
    list(GET tiff 1 bits)
    execute_process(COMMAND /usr/bin/compare -metric AE ${png} ${WORK_DIR}/${name} null:
      ERROR_VARIABLE differing)
    execute_process(COMMAND /usr/bin/identify -format "%z" ${WORK_DIR}/${name} OUTPUT_VARIABLE depth)
    string(STRIP "${differing}" differing)
    if(NOT differing STREQUAL "0" OR NOT depth STREQUAL bits)
      message(FATAL_ERROR "${name}: ${differing} pixels differ from the PNG, depth ${depth} (want ${bits})")
    endif()
  endforeach()
else()
  message(STATUS "/usr/bin/compare is not installed: the TIFF files are not compared with the PNG")
endif()

build(${CXX} ${EXAMPLES_DIR}/load_float_image.cpp ${WORK_DIR}/load_float_image -std=c++17 -Wall -Wextra -Werror
  ${cxx_flags})
run(${WORK_DIR}/load_float_image ${EXAMPLES_DIR}/data/sample.exr)

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/find_package -G Ninja
  -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring a find_package(FBImage) consumer failed: ${out}${err}")
endif()
if("${out}${err}" MATCHES "[Ww]arning|does not exist|PyImath")
  message(FATAL_ERROR "find_package(FBImage) is not quiet:\n${out}${err}")
endif()
file(GLOB pyimath /usr/lib/*/libPyImath*.so* /usr/lib/libPyImath*.so*)
if(pyimath)
  message(STATUS "python3-imath is installed here, so Imath's notice could not show anyway")
else()
  message(STATUS "find_package(FBImage) configures quietly without python3-imath")
endif()
