# Runs PROGRAM with ARGS (its arguments separated by "|") and passes when it exits with status 2 and
# prints a line that starts with "usage:" or names the cases it knows.
string(REPLACE "|" ";" ARGS "${ARGS}")
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE status
  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT status EQUAL 2)
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: status ${status}, expected 2\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "usage:|case")
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: no usage line\n${out}${err}")
endif()
message(STATUS "refused as expected: ${err}")
