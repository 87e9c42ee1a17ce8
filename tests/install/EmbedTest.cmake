# Embedding: the host project of embed/ takes the checkout in with
# add_subdirectory, with GoogleTest hidden (CMAKE_DISABLE_FIND_PACKAGE_GTest:
# any find_package(GTest) of the project then fails). It configures, builds
# and links the three libraries into one small C program each, runs them,
# and lists only its own three tests: none of the project's tests, benchmarks
# or examples. The same host with a program that links both JPEG precisions
# is refused when its build is generated. Takes SOURCE_DIR (the checkout),
# CONSUMER_DIR and CTEST_COMMAND besides the usual variables (PREFIX unused).
include(${CMAKE_CURRENT_LIST_DIR}/InstallSupport.cmake)

# An unoptimised build without the sanitizers: it only has to link and run.
set(configure -G ${GENERATOR} -DRAVU_SOURCE_DIR=${SOURCE_DIR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON)
set(bin ${WORK_DIR}/host)
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR}/embed -B ${bin} ${configure})
run(${CMAKE_COMMAND} --build ${bin} -j 4)
run(${CTEST_COMMAND} --test-dir ${bin} --output-on-failure)
message(STATUS "the host's tests:\n${run_output}")

run(${CTEST_COMMAND} --test-dir ${bin} -N)
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*" listed "${run_output}")
string(REGEX REPLACE "Test +#[0-9]+: " "" listed "${listed}")
list(SORT listed)
if(NOT listed STREQUAL "host_RavuLib;host_dctcodec;host_dctcodec12")
  message(FATAL_ERROR "the host should list its own three tests only, ctest -N shows:\n${run_output}")
endif()

expect_precision_refusal("the host linking both precisions in-tree" host_mixed
  ${CMAKE_COMMAND} -S ${CONSUMER_DIR}/embed -B ${WORK_DIR}/mixed ${configure}
  -DEMBED_MIXED_PRECISIONS=ON)
