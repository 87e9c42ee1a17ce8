# One program links one JPEG precision: a consumer that links the installed
# dctcodec::dctcodec and dctcodec12::dctcodec12 is refused when CMake
# generates its build (the packages' INTERFACE_DCTCODEC_SAMPLE_BITS, 8 and 12,
# are a compatible-interface string), while the same consumer with either
# precision alone configures. Also takes CONSUMER_DIR.
include(${CMAKE_CURRENT_LIST_DIR}/InstallSupport.cmake)

set(configure -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
foreach(bits 8 12)
  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR}/mixed -B ${WORK_DIR}/only${bits} ${configure}
      -DMIXED_PRECISIONS=${bits})
  message(STATUS "the consumer of ${bits}-bit samples alone configures")
endforeach()
expect_precision_refusal("the consumer of both precisions" consumer
  ${CMAKE_COMMAND} -S ${CONSUMER_DIR}/mixed -B ${WORK_DIR}/both ${configure}
  -DMIXED_PRECISIONS=8,12)
