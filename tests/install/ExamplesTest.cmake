# Builds the programs of examples/ against the installation, warnings as
# errors, and runs them: once as a CMake project of its own (find_package;
# its tests run through ctest), once compiled by hand from pkg-config's flags
# and run with LD_LIBRARY_PATH, as the README shows. There every program
# runs without arguments, and each JPEG program of both precisions then runs
# on the stream jpeg_demo wrote; the demo's half-size PPMs and the quantized
# PPMs are checked. Also takes EXAMPLES_DIR and CTEST_COMMAND.
include(${CMAKE_CURRENT_LIST_DIR}/InstallSupport.cmake)
set(strict -std=c99 -Wall -Wextra -pedantic -Werror)

# check_ppm(<file> <maxval> [<columns> <rows>]): a binary PPM of the demo
# image, at half size (114 x 75) unless a size is given.
function(check_ppm file maxval)
  set(size 114 75)
  if(ARGC EQUAL 4)
    set(size ${ARGV2} ${ARGV3})
  endif()
  list(JOIN size " " size)
  file(READ ${file} head LIMIT 20)
  string(FIND "${head}" "P6\n${size}\n${maxval}\n" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${file} does not start with the header of a ${size} PPM with maxval ${maxval}")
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
check_ppm(${bin}/jpeg_quantize_file.ppm 255 227 149)
check_ppm(${bin}/jpeg12_quantize_file.ppm 4095 227 149)

# pkg-config: name|source|package|maxval of its samples (0: no JPEG)|the
# output argument of its run on jpeg_demo's stream ("": no such run, "-":
# none needed). Each precision's jpeg_demo runs first and writes that stream.
set(programs
  "ravu_demo|ravu_demo.c|RavuLib|0|"
  "ravu_bands|ravu_bands.c|RavuLib|0|")
foreach(maxval 255 4095)
  if(maxval EQUAL 255)
    set(p jpeg_)
    set(pkg dctcodec)
  else()
    set(p jpeg12_)
    set(pkg dctcodec12)
  endif()
  list(APPEND programs
    "${p}demo|jpeg_demo.c|${pkg}|${maxval}|"
    "${p}progressive|jpeg_progressive.c|${pkg}|${maxval}|${p}progressive_file.jpg"
    "${p}buffered|jpeg_buffered.c|${pkg}|${maxval}|-"
    "${p}quantize|jpeg_quantize.c|${pkg}|${maxval}|${p}quantize_file.ppm"
    "${p}transcode|jpeg_transcode.c|${pkg}|${maxval}|${p}transcode_file.jpg"
    "${p}raw_decode|jpeg_raw_decode.c|${pkg}|${maxval}|${p}raw_decode_file")
endforeach()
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
  list(GET fields 4 output)
  pkg_config(${pkg} cflags libs)
  run(${C_COMPILER} ${strict} ${build_cflags} ${cflags} -c ${EXAMPLES_DIR}/${source}
      -o ${dir}/${name}.o)
  run(${CXX_COMPILER} ${build_lflags} ${dir}/${name}.o -o ${dir}/${name} ${libs} -lm)
  run(${launch} ${dir}/${name})
  message(STATUS "${name} via pkg-config:\n${run_output}")
  if(maxval EQUAL 255)
    set(stream jpeg_demo_8bit.jpg)
  else()
    set(stream jpeg_demo_12bit.jpg)
  endif()
  if(name MATCHES "demo$" AND NOT maxval EQUAL 0)
    run(${launch} ${dir}/${name} -scale 1/2 -dct float ${stream} ${name}_half.ppm)
    message(STATUS "${name} decoding a file:\n${run_output}")
    check_ppm(${dir}/${name}_half.ppm ${maxval})
  elseif(output)
    if(output STREQUAL "-")
      set(output "")
    endif()
    run(${launch} ${dir}/${name} ${stream} ${output})
    message(STATUS "${name} on ${stream}:\n${run_output}")
  endif()
endforeach()
check_ppm(${dir}/jpeg_quantize_file.ppm 255 227 149)
check_ppm(${dir}/jpeg12_quantize_file.ppm 4095 227 149)
