# The rules for ZORV_SKIV_LOG_DIR, or a configure of this project that must refuse a relative one, or
# one too long for the system to open the log's file names in it: one case a run, so that they run side
# by side.
# Usage: cmake -DSOURCE_DIR=<project> -DSCRATCH_DIR=<empty directory> -DCASE=rules|relative|too_long
#              [-DPATH_MAX=<the compiler's> -DC_COMPILER=<path> -DCXX_COMPILER=<path>] -P check_log_dir.cmake
# too_long needs PATH_MAX, as the build's compilers, which the scratch configure is given, have it.
cmake_minimum_required(VERSION 3.25)
include("${SOURCE_DIR}/cmake/LogDirectory.cmake")

# Limits of a POSIX system for the cases: Linux's PATH_MAX and NAME_MAX.
set(posix_limits PATH_BYTES 4096 NAME_BYTES 255)

# Lengths: "/" then names of 200 bytes, each with its slash, then one to fill up.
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

# Configures the project in a scratch tree with <directory> as ZORV_SKIV_LOG_DIR: it must fail, and
# its output, with its white space folded, must match <expected>; <what> names the case.
function(expect_configure_refuses what directory expected)
  set(compilers "")
  if(DEFINED C_COMPILER)
    set(compilers "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
  endif()
  file(REMOVE_RECURSE "${SCRATCH_DIR}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${SCRATCH_DIR}" ${compilers}
            "-DZORV_SKIV_LOG_DIR=${directory}"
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

if(CASE STREQUAL "relative")
  # The rule is applied where the project is configured, with a message that names the variable.
  expect_configure_refuses("a relative ZORV_SKIV_LOG_DIR" rtc_log/pluginlog/
    "ZORV_SKIV_LOG_DIR is 'rtc_log/pluginlog/': it must be an absolute path")
  return()
elseif(CASE STREQUAL "too_long")
  # A directory one byte longer than the longest in which this system opens the log's file names: the
  # limit is the compiler's PATH_MAX, and the refusal names it.
  if(NOT PATH_MAX MATCHES "^[0-9]+$")
    message(FATAL_ERROR "give PATH_MAX, the compiler's, not '${PATH_MAX}'")
  endif()
  math(EXPR too_long "${PATH_MAX} - 29")
  directory_of_length(directory ${too_long})
  expect_configure_refuses("a ZORV_SKIV_LOG_DIR of ${too_long} bytes" "${directory}"
    "it is ${too_long} bytes long, .* more than the ${PATH_MAX} of PATH_MAX")
  return()
elseif(NOT CASE STREQUAL "rules")
  message(FATAL_ERROR "CASE is '${CASE}', not rules, relative or too_long")
endif()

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
# each name the name limit.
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
