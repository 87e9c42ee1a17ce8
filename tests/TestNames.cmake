cmake_minimum_required(VERSION 3.25) # policies of the project

# The test test_names: lists every test registered in the build tree
# (ctest -N) and fails when a name carries GoogleTest's value printout
# ("GetParam() = ..."), or when two tests share a name. Prints the number of
# tests and the longest name.
#
#   cmake -DCTEST_COMMAND=<ctest> -DBUILD_DIR=<tree> -DCONFIG=<config> -P TestNames.cmake
#
# gtest_discover_tests keeps the printout in the name of every case named by a
# name generator unless it is given NO_PRETTY_VALUES.
execute_process(COMMAND ${CTEST_COMMAND} --test-dir ${BUILD_DIR} -C ${CONFIG} -N
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${rc}):\n${out}\n${err}")
endif()
# One line per test, "  Test #<n>: <name>". Square brackets and semicolons
# would break the list below; no name here may have them.
string(REPLACE "[" "(" out "${out}")
string(REPLACE "]" ")" out "${out}")
string(REPLACE ";" "," out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(names "")
set(bad "")
set(longest "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^ *Test +#[0-9]+: (.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  list(APPEND names "${name}")
  if(name MATCHES "GetParam\\(\\)")
    string(APPEND bad "\n  ${name}")
  endif()
  string(LENGTH "${name}" length)
  string(LENGTH "${longest}" longest_length)
  if(length GREATER longest_length)
    set(longest "${name}")
  endif()
endforeach()
list(LENGTH names count)
if(count EQUAL 0)
  message(FATAL_ERROR "ctest -N in ${BUILD_DIR} lists no test:\n${out}")
endif()
set(unique ${names})
list(REMOVE_DUPLICATES unique)
list(LENGTH unique unique_count)
if(NOT unique_count EQUAL count)
  set(seen "")
  set(twice "")
  foreach(name IN LISTS names)
    if(name IN_LIST seen)
      string(APPEND twice "\n  ${name}")
    endif()
    list(APPEND seen "${name}")
  endforeach()
  message(FATAL_ERROR "test names registered more than once:${twice}")
endif()
if(bad)
  message(FATAL_ERROR "test names carry GoogleTest's value printout: give the suite a name "
    "generator and its gtest_discover_tests NO_PRETTY_VALUES:${bad}")
endif()
string(LENGTH "${longest}" longest_length)
message(STATUS "${count} tests, none named with GetParam(); the longest name "
  "(${longest_length} characters): ${longest}")
