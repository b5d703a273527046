# Runs the call-site generator on SOURCES and compares the table it writes with EXPECTED.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${SOURCES} -DTABLE=${ACTUAL} -P "${GENERATOR}"
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed on ${SOURCES}:\n${errors}")
endif()
file(READ "${EXPECTED}" expected)
file(READ "${ACTUAL}" actual)
if(NOT expected STREQUAL actual)
  message(FATAL_ERROR "the generator's table of ${SOURCES} differs from ${EXPECTED}\nexpected:\n${expected}\n"
                      "actual:\n${actual}")
endif()
