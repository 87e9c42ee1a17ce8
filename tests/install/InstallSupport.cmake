cmake_minimum_required(VERSION 3.25) # policies of the project

# Helpers of the installation tests, included by their scripts. Every script
# is run as cmake -D... -P <script> with PREFIX (the installation), WORK_DIR
# (its own scratch folder), LIBDIR and INCLUDEDIR (relative to PREFIX), the
# build's GENERATOR, C_COMPILER, CXX_COMPILER, C_FLAGS, LINK_FLAGS and CONFIG.

# run(<command> <args>...): runs the command; unless it exits 0 the test fails
# with its output. Its standard output is left in run_output.
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGV}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# pkg_config(<package> <cflags var> <libs var>): the package's compile and
# link flags as lists, from the one <package>.pc under PREFIX.
function(pkg_config pkg cflags_var libs_var)
  file(GLOB_RECURSE pcfiles ${PREFIX}/${pkg}.pc)
  list(LENGTH pcfiles npc)
  if(NOT npc EQUAL 1)
    message(FATAL_ERROR "expected one ${pkg}.pc under ${PREFIX}, found: ${pcfiles}")
  endif()
  get_filename_component(pcdir ${pcfiles} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pcdir})
  run(pkg-config --cflags ${pkg})
  separate_arguments(cflags UNIX_COMMAND "${run_output}")
  run(pkg-config --libs ${pkg})
  separate_arguments(libs UNIX_COMMAND "${run_output}")
  set(${cflags_var} ${cflags} PARENT_SCOPE)
  set(${libs_var} ${libs} PARENT_SCOPE)
endfunction()

# expect_precision_refusal(<what> <target> <configure command> <args>...): the
# command configures a project whose <target> links both JPEG precisions; it
# must fail, with CMake's message naming the precision property and <target>.
function(expect_precision_refusal what target)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${what}: a target linking both JPEG precisions configured")
  endif()
  string(REGEX MATCH "The INTERFACE_DCTCODEC_SAMPLE_BITS property of[^\n]*\n[^\n]*\n[^\n]*"
         refusal "${err}")
  if(refusal STREQUAL "" OR NOT refusal MATCHES "DCTCODEC_SAMPLE_BITS already determined"
     OR NOT refusal MATCHES "\"${target}\"")
    message(FATAL_ERROR "${what}: expected CMake to refuse ${target} for its "
            "DCTCODEC_SAMPLE_BITS, got (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: refused:\n${refusal}")
endfunction()

# The build's own compile and link flags (the sanitizers of the test build).
separate_arguments(build_cflags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(build_lflags UNIX_COMMAND "${LINK_FLAGS}")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
