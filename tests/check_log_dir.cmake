# The rules for ZORV_SKIV_LOG_DIR, then configures of this project that must refuse a relative one
# and one too long for the system to open the log's file names in it.
# Usage: cmake -DSOURCE_DIR=<project> -DSCRATCH_DIR=<empty directory> -P check_log_dir.cmake
cmake_minimum_required(VERSION 3.25)
include("${SOURCE_DIR}/cmake/LogDirectory.cmake")

# Limits of a POSIX system for the cases: Linux's PATH_MAX and NAME_MAX.
set(posix_limits PATH_BYTES 4096 NAME_BYTES 255)

set(wrong "")
# One case: the platform, whether the directory is accepted or refused, and the directory.
function(expect platform expected directory)
  string(COMPARE EQUAL "${platform}" windows windows)
  if(windows)
    zorv_skiv_log_dir_problem(problem "${directory}" ${windows})
  else()
    zorv_skiv_log_dir_problem(problem "${directory}" ${windows} ${posix_limits})
  endif()
  if(problem AND expected STREQUAL "accepted")
    set(wrong "${wrong}\n  ${platform}: '${directory}' refused: ${problem}" PARENT_SCOPE)
  elseif(NOT problem AND expected STREQUAL "refused")
    set(wrong "${wrong}\n  ${platform}: '${directory}' accepted" PARENT_SCOPE)
  endif()
endfunction()

expect(posix accepted "/tmp/rtc_log/pluginlog/")
expect(posix accepted "/")
expect(posix refused "/tmp/rtc_log/bslogs\\")
expect(posix refused "/tmp/rtc_log/pluginlog")
expect(posix refused "rtc_log/pluginlog/")
expect(posix refused "./pluginlog/")
expect(posix refused "")
expect(windows accepted "d:\\rtc_log\\pluginlog\\")
expect(windows accepted "D:/rtc_log/pluginlog/")
expect(windows accepted "\\\\server\\share\\pluginlog\\")
expect(windows refused "d:\\rtc_log\\pluginlog")
expect(windows refused "d:rtc_log\\pluginlog\\")
expect(windows refused "\\rtc_log\\pluginlog\\")
expect(windows refused "rtc_log\\pluginlog\\")
expect(windows refused "\\\\server\\")
expect(windows refused "/tmp/rtc_log/pluginlog/")

# Lengths: the directory, the longest file name (29 bytes) and the NUL must fit the path limit, and
# each name the name limit. "/" then names of 200 bytes, each with its slash, then one to fill up.
function(directory_of_length out length)
  string(REPEAT "d" 200 name)
  set(directory "/")
  string(LENGTH "${directory}" have)
  while(have LESS length)
    math(EXPR left "${length} - ${have} - 1")
    if(left GREATER 200)
      string(APPEND directory "${name}/")
    else()
      string(SUBSTRING "${name}" 0 ${left} last)
      string(APPEND directory "${last}/")
    endif()
    string(LENGTH "${directory}" have)
  endwhile()
  set(${out} "${directory}" PARENT_SCOPE)
endfunction()
foreach(length 228 229)  # with "d:" 230 bytes, and 230 + 29 + 1 = 260; then one more
  directory_of_length(directory ${length})
  string(REPLACE "/" "\\" windows_${length} "d:${directory}")
endforeach()
expect(windows accepted "${windows_228}")
expect(windows refused "${windows_229}")
directory_of_length(posix_240 240)
expect(posix accepted "${posix_240}")
directory_of_length(posix_longest 4066)  # 4066 + 29 + 1 = 4096
expect(posix accepted "${posix_longest}")
directory_of_length(posix_too_long 4067)
expect(posix refused "${posix_too_long}")
string(REPEAT "n" 256 long_name)
expect(posix refused "/tmp/${long_name}/")
string(REPEAT "n" 255 longest_name)
expect(posix accepted "/tmp/${longest_name}/")
if(wrong)
  message(FATAL_ERROR "log directory rules:${wrong}")
endif()

# Configures the project in a scratch tree with <directory> as ZORV_SKIV_LOG_DIR: it must fail, and
# its output, with its white space folded, must match <expected>; <what> names the case.
function(expect_configure_refuses what directory expected)
  file(REMOVE_RECURSE "${SCRATCH_DIR}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${SCRATCH_DIR}" "-DZORV_SKIV_LOG_DIR=${directory}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(REMOVE_RECURSE "${SCRATCH_DIR}")
  if(status EQUAL 0)
    message(FATAL_ERROR "${what} was accepted:\n${output}")
  endif()
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "the refusal of ${what} does not say why:\n${output}")
  endif()
endfunction()

# The rule is applied where the project is configured, with a message that names the variable.
expect_configure_refuses("a relative ZORV_SKIV_LOG_DIR" rtc_log/pluginlog/
  "ZORV_SKIV_LOG_DIR is 'rtc_log/pluginlog/': it must be an absolute path")

# A directory one byte longer than the longest in which this system opens the log's file names: the
# limit is the compiler's PATH_MAX, and the refusal names it.
file(WRITE "${SCRATCH_DIR}-probe/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(probe C)
include(\"${SOURCE_DIR}/cmake/LogDirectory.cmake\")
zorv_skiv_path_limits(path name FALSE)
message(STATUS \"limit=\${path}\")
")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SCRATCH_DIR}-probe" -B "${SCRATCH_DIR}-probe/build"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(REMOVE_RECURSE "${SCRATCH_DIR}-probe")
if(NOT status EQUAL 0 OR NOT output MATCHES "limit=([0-9]+)")
  message(FATAL_ERROR "the path limit could not be found:\n${output}")
endif()
set(limit "${CMAKE_MATCH_1}")
math(EXPR too_long "${limit} - 29")
directory_of_length(directory ${too_long})
expect_configure_refuses("a ZORV_SKIV_LOG_DIR of ${too_long} bytes" "${directory}"
  "it is ${too_long} bytes long, .* more than the ${limit} of PATH_MAX")
