# Configures tests/subproject, which adds this project with add_subdirectory, and checks that the
# parent's CPack configuration is still the parent's.
# Usage: cmake -DSOURCE_DIR=<project> -DSCRATCH_DIR=<empty directory> -P check_subproject.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${SCRATCH_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/subproject" -B "${SCRATCH_DIR}"
          "-DZORV_SKIV_SOURCE_DIR=${SOURCE_DIR}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the parent project did not configure:\n${output}")
endif()
file(STRINGS "${SCRATCH_DIR}/CPackConfig.cmake" names REGEX "^set\\(CPACK_PACKAGE_NAME ")
file(REMOVE_RECURSE "${SCRATCH_DIR}")
if(NOT names STREQUAL "set(CPACK_PACKAGE_NAME \"zorv_skiv_parent_host\")")
  message(FATAL_ERROR "the parent's CPackConfig.cmake was overwritten: ${names}")
endif()
