# Runs the call-site generator on SOURCES and compares the tables it writes with EXPECTED (the tsv)
# and EXPECTED_CPP (the C++ table, the one that shows each message as the file shows it).
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${SOURCES} -DTABLE=${ACTUAL} -DCPP=${ACTUAL}.cpp
  -P "${GENERATOR}" RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed on ${SOURCES}:\n${errors}")
endif()
function(compare expected_file actual_file)
  file(READ "${expected_file}" expected)
  file(READ "${actual_file}" actual)
  if(NOT expected STREQUAL actual)
    message(FATAL_ERROR "the generator's table of ${SOURCES} differs from ${expected_file}\n"
                        "expected:\n${expected}\nactual:\n${actual}")
  endif()
endfunction()
compare("${EXPECTED}" "${ACTUAL}")
compare("${EXPECTED_CPP}" "${ACTUAL}.cpp")
