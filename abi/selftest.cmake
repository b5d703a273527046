# Runs the ABI check on a copy of the tree with one change of selftest_cases.cmake applied, and fails
# unless the check passes or fails as that case says. It shows that the check sees what it must (a
# moved virtual operation, a changed parameter type, a swapped field) and ignores what it must (a comment).
#   cmake -D CASE=<name> -D WORK_DIR=<dir> [-D GENERATOR=<generator>] [-D ALLOW_SKIP=ON] -P abi/selftest.cmake
cmake_minimum_required(VERSION 3.25)

get_filename_component(abi_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
get_filename_component(source_dir "${abi_dir}/.." ABSOLUTE)
if(NOT CASE OR NOT WORK_DIR)
  message(FATAL_ERROR "usage: cmake -D CASE=<name> -D WORK_DIR=<dir> -P abi/selftest.cmake")
endif()

function(abi_selftest_case name file mode text other outcome)
  if(name STREQUAL CASE)
    foreach(field file mode text other outcome)
      set(case_${field} "${${field}}" PARENT_SCOPE)
    endforeach()
    set(case_report "${ARGV6}" PARENT_SCOPE)
  endif()
endfunction()
include("${abi_dir}/selftest_cases.cmake")
if(NOT DEFINED case_file)
  message(FATAL_ERROR "no ABI self-test case named '${CASE}' in abi/selftest_cases.cmake")
endif()

# The copy holds what the library's build reads; its build directory survives between runs.
set(tree "${WORK_DIR}/tree")
file(REMOVE_RECURSE "${tree}")
file(MAKE_DIRECTORY "${tree}")
file(COPY "${source_dir}/CMakeLists.txt" "${source_dir}/cmake" "${source_dir}/include" "${source_dir}/src"
  "${abi_dir}" DESTINATION "${tree}" PATTERN "*.abi" EXCLUDE)

function(require_once content text)
  string(FIND "${content}" "${text}" first)
  string(FIND "${content}" "${text}" last REVERSE)
  if(first EQUAL -1 OR NOT first EQUAL last)
    message(FATAL_ERROR "ABI self-test ${CASE}: '${text}' must occur exactly once in ${case_file}")
  endif()
endfunction()
file(READ "${tree}/${case_file}" content)
require_once("${content}" "${case_text}")
if(case_mode STREQUAL "SWAP")
  require_once("${content}" "${case_other}")
  string(REPLACE "${case_text}" "@swapped@" content "${content}")
  string(REPLACE "${case_other}" "${case_text}" content "${content}")
  string(REPLACE "@swapped@" "${case_other}" content "${content}")
else()
  string(REPLACE "${case_text}" "${case_other}" content "${content}")
endif()
file(WRITE "${tree}/${case_file}" "${content}")

execute_process(
  COMMAND "${CMAKE_COMMAND}" -D "SOURCE_DIR=${tree}" -D "BASELINE_DIR=${abi_dir}" -D "BUILD_DIR=${WORK_DIR}/build"
          -D "GENERATOR=${GENERATOR}" -D "ALLOW_SKIP=${ALLOW_SKIP}" -P "${abi_dir}/check.cmake"
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
message("${output}")
if(output MATCHES "ABI check skipped: ")
  return()
endif()
if(case_outcome STREQUAL "PASSES")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ABI self-test ${CASE}: the check failed, and it must pass")
  endif()
elseif(NOT output MATCHES "ABI check failed against")
  message(FATAL_ERROR "ABI self-test ${CASE}: the check did not fail on an ABI difference, and it must")
elseif(NOT output MATCHES "${case_report}")
  message(FATAL_ERROR "ABI self-test ${CASE}: the check failed, but its report does not name: ${case_report}")
endif()
string(TOLOWER "${case_outcome}" outcome)
message(STATUS "ABI self-test ${CASE}: the check ${outcome}, as it must")
