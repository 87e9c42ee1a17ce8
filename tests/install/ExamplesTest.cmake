# Builds the programs of examples/ against the installation, warnings as
# errors, and runs them: once as a CMake project of its own (find_package;
# its tests run through ctest), once compiled by hand from pkg-config's flags
# and run with LD_LIBRARY_PATH, as the README shows. Both JPEG precisions
# decode the stream they wrote at half size; the PPMs are checked. Also takes
# EXAMPLES_DIR and CTEST_COMMAND.
include(${CMAKE_CURRENT_LIST_DIR}/InstallSupport.cmake)
set(strict -std=c99 -Wall -Wextra -pedantic -Werror)

# check_ppm(<file> <maxval>): a binary PPM of the demo image at half size.
function(check_ppm file maxval)
  file(READ ${file} head LIMIT 16)
  string(FIND "${head}" "P6\n114 75\n${maxval}\n" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${file} does not start with the header of a 114 x 75 PPM with maxval ${maxval}")
  endif()
endfunction()

# CMake.
set(bin ${WORK_DIR}/cmake)
run(${CMAKE_COMMAND} -S ${EXAMPLES_DIR} -B ${bin} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=${CONFIG}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_C_FLAGS=${C_FLAGS} -Werror" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${bin})
run(${CTEST_COMMAND} --test-dir ${bin} --output-on-failure)
message(STATUS "examples via CMake:\n${run_output}")
check_ppm(${bin}/jpeg_demo_half.ppm 255)
check_ppm(${bin}/jpeg12_demo_half.ppm 4095)

# pkg-config: name|source|package|maxval of its samples (0: no JPEG)
set(programs
  "ravu_demo|ravu_demo.c|RavuLib|0"
  "jpeg_demo|jpeg_demo.c|dctcodec|255"
  "jpeg12_demo|jpeg_demo.c|dctcodec12|4095")
set(dir ${WORK_DIR}/pkg-config)
file(MAKE_DIRECTORY ${dir})
set(launch ${CMAKE_COMMAND} -E chdir ${dir}
    ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${PREFIX}/${LIBDIR})
foreach(program IN LISTS programs)
  string(REPLACE "|" ";" fields "${program}")
  list(GET fields 0 name)
  list(GET fields 1 source)
  list(GET fields 2 pkg)
  list(GET fields 3 maxval)
  pkg_config(${pkg} cflags libs)
  run(${C_COMPILER} ${strict} ${build_cflags} ${cflags} -c ${EXAMPLES_DIR}/${source}
      -o ${dir}/${name}.o)
  run(${CXX_COMPILER} ${build_lflags} ${dir}/${name}.o -o ${dir}/${name} ${libs} -lm)
  run(${launch} ${dir}/${name})
  message(STATUS "${name} via pkg-config:\n${run_output}")
  if(NOT maxval EQUAL 0)
    if(maxval EQUAL 255)
      set(stream jpeg_demo_8bit.jpg)
    else()
      set(stream jpeg_demo_12bit.jpg)
    endif()
    run(${launch} ${dir}/${name} -scale 1/2 -dct float ${stream} ${name}_half.ppm)
    message(STATUS "${name} decoding a file:\n${run_output}")
    check_ppm(${dir}/${name}_half.ppm ${maxval})
  endif()
endforeach()
