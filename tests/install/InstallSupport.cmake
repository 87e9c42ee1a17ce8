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

# The build's own compile and link flags (the sanitizers of the test build).
separate_arguments(build_cflags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(build_lflags UNIX_COMMAND "${LINK_FLAGS}")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
