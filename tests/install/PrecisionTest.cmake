# The installed JPEG headers compile only for their own sample width. A
# program that names an include folder itself, with no package, is built for
# that folder's width (the consumer of tests/install/<library>/ checks it and
# runs); one that defines the other width, or a width that no build has,
# does not compile, and the error names both values. Also takes CONSUMER_DIR.
include(${CMAKE_CURRENT_LIST_DIR}/InstallSupport.cmake)

# library, its width, extra compile flags, expected error ("" = compiles)
set(cases
  "dctcodec|8||"
  "dctcodec|8|-Djpeg_sample_bits=8|"
  "dctcodec|8|-Djpeg_sample_bits=12|jpeg_sample_bits is 12, but these are the headers of libdctcodec, built with jpeg_sample_bits 8"
  "dctcodec12|12||"
  "dctcodec12|12|-Djpeg_sample_bits=12|"
  "dctcodec12|12|-Djpeg_sample_bits=8|jpeg_sample_bits is 8, but these are the headers of libdctcodec12, built with jpeg_sample_bits 12"
  "dctcodec12|12|-Djpeg_sample_bits=10|jpeg_sample_bits is neither 8 nor 12, and these are the headers of libdctcodec12, built with jpeg_sample_bits 12")

set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 lib)
  list(GET fields 1 bits)
  list(GET fields 2 define)
  list(GET fields 3 expected_error)
  math(EXPR n "${n} + 1")
  set(obj ${WORK_DIR}/case${n}.o)
  set(exe ${WORK_DIR}/case${n})
  set(compile ${C_COMPILER} ${build_cflags} -I${PREFIX}/${INCLUDEDIR}/${lib} ${define}
      -c ${CONSUMER_DIR}/${lib}/main.c -o ${obj})
  if(expected_error STREQUAL "")
    run(${compile})
    run(${CXX_COMPILER} ${build_lflags} ${obj} -o ${exe} -L${PREFIX}/${LIBDIR} -l${lib}
        -Wl,-rpath,${PREFIX}/${LIBDIR})
    run(${exe})
    if(NOT run_output MATCHES "^${bits}-bit samples")
      message(FATAL_ERROR "include/${lib} ${define}: the consumer printed: ${run_output}")
    endif()
    if(define STREQUAL "")
      set(define "(no define)")
    endif()
    message(STATUS "include/${lib} ${define}: ${run_output}")
  else()
    execute_process(COMMAND ${compile} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(rc EQUAL 0)
      message(FATAL_ERROR "include/${lib} ${define}: compiled, expected: ${expected_error}")
    endif()
    string(FIND "${out}${err}" "${expected_error}" at)
    if(at LESS 0)
      message(FATAL_ERROR "include/${lib} ${define}: expected \"${expected_error}\", got:\n${out}${err}")
    endif()
    message(STATUS "include/${lib} ${define}: refused: ${expected_error}")
  endif()
endforeach()
