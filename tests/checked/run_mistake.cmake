# Runs one mistake of zorv_skiv_host_mistakes against a library's test copy, with a fresh log directory,
# and checks what it must show:
#
#   cmake -DPROGRAM=<host> -DLIBRARY=<test copy> -DMISTAKE=<name> -DLOG_DIR=<dir/> [-DOTHER=<library>]
#         [-DSTDERR=<regex>] [-DRECORDS=<regex>] [-DSAME_RECORDS_AS=<library>]
#         [-DLOG_TOOL=<zorv-skiv-log> -DSUMMARY=<regex>] [-DOTHER_PATH_BYTES=<n>] [-DENVIRONMENT=<NAME=VALUE>]
#         -P run_mistake.cmake
#
# The run must exit 0; its stderr must match STDERR (empty when STDERR is not given), and the log files
# RECORDS. With SAME_RECORDS_AS (a production library), the same mistake is run against it too, with
# --unchecked, and the library's own records ("rtc plugin log") of both runs must be the same bytes but
# for their time and thread, in some order: the checked library adds its records and lines, and changes
# none of the others. With LOG_TOOL,
# the log reader's summary of the run's log must match SUMMARY. With OTHER_PATH_BYTES, OTHER is loaded
# from a copy at a path of that many bytes, which the log must show whole up to 1024 bytes, and cut
# with "…" after the first 1024 beyond.
cmake_minimum_required(VERSION 3.25)

if(DEFINED OTHER_PATH_BYTES)
  # Directories of 200-byte names beside LOG_DIR, then one of the length that is left.
  string(REGEX REPLACE "/[^/]+/?$" "/long" long "${LOG_DIR}")
  file(REMOVE_RECURSE "${long}")
  set(file_name "libzorv_skiv_plugin_manager.so")
  string(REPEAT "d" 200 segment)
  string(LENGTH "${long}/${file_name}" length)
  while(length LESS OTHER_PATH_BYTES)
    math(EXPR left "${OTHER_PATH_BYTES} - ${length} - 1")
    if(left GREATER 200)
      set(left 200)
    elseif(left LESS 1)
      set(left 1)
    endif()
    string(SUBSTRING "${segment}" 0 ${left} part)
    set(long "${long}/${part}")
    string(LENGTH "${long}/${file_name}" length)
  endwhile()
  file(MAKE_DIRECTORY "${long}")
  file(COPY_FILE "${OTHER}" "${long}/${file_name}")
  set(OTHER "${long}/${file_name}")
  string(LENGTH "${OTHER}" length)
  if(NOT length EQUAL OTHER_PATH_BYTES)
    message(FATAL_ERROR "made a path of ${length} bytes, not ${OTHER_PATH_BYTES}")
  endif()
  set(shown "${OTHER}")
  if(length GREATER 1024)
    string(SUBSTRING "${OTHER}" 0 1024 shown)
    string(APPEND shown "…")
  endif()
endif()

# Runs the mistake against library into directory; sets <out>_stderr and <out>_records (the records of
# the tag "rtc plugin log", each without its time and thread, sorted). After out, --unchecked for the
# production library.
function(run_mistake library directory out)
  file(REMOVE_RECURSE "${directory}")
  file(MAKE_DIRECTORY "${directory}")
  file(CHMOD "${directory}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "ZORV_SKIV_TEST_LOG_DIR=${directory}" ${ENVIRONMENT} "${PROGRAM}" ${ARGN} "${library}" "${MISTAKE}" ${OTHER}
    RESULT_VARIABLE status OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr TIMEOUT 60)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${MISTAKE} against ${library} exited with '${status}', not 0; stderr:\n${stderr}")
  endif()
  file(GLOB logs "${directory}*.log")
  set(text "")
  foreach(log IN LISTS logs)
    file(READ "${log}" content)
    string(APPEND text "${content}")
  endforeach()
  # One list element a line, "FILE:LINE MESSAGE": no bracket or semicolon is left for CMake's list
  # syntax to read.
  string(REPLACE "[" "(" lines "${text}")
  string(REPLACE "]" ")" lines "${lines}")
  string(REPLACE ";" "," lines "${lines}")
  string(REPLACE "\n" ";" lines "${lines}")
  list(FILTER lines INCLUDE REGEX "^\\([^|]*\\|rtc plugin log\\|")
  list(TRANSFORM lines REPLACE "^\\([^|]*\\|rtc plugin log\\|([^|]*)\\|[0-9]+\\) " "\\1 " OUTPUT_VARIABLE records)
  list(SORT records)
  set(${out}_stderr "${stderr}" PARENT_SCOPE)
  set(${out}_log "${text}" PARENT_SCOPE)
  set(${out}_records "${records}" PARENT_SCOPE)
endfunction()

run_mistake("${LIBRARY}" "${LOG_DIR}" run)
if(DEFINED STDERR)
  if(NOT run_stderr MATCHES "${STDERR}")
    message(FATAL_ERROR "${MISTAKE}: stderr does not match\n  ${STDERR}\nit is:\n${run_stderr}")
  endif()
elseif(NOT run_stderr STREQUAL "")
  message(FATAL_ERROR "${MISTAKE}: stderr is not empty:\n${run_stderr}")
endif()
if(DEFINED shown)
  string(FIND "${run_log}" "another copy of this library is loaded: ${shown}: records" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${MISTAKE}: the log does not name the copy as\n  ${shown}\nit is:\n${run_log}")
  endif()
elseif(DEFINED RECORDS AND NOT run_log MATCHES "${RECORDS}")
  message(FATAL_ERROR "${MISTAKE}: the log does not match\n  ${RECORDS}\nit is:\n${run_log}")
endif()
if(DEFINED LOG_TOOL)
  file(GLOB logs "${LOG_DIR}*.log")
  execute_process(COMMAND "${LOG_TOOL}" summary ${logs} OUTPUT_VARIABLE summary ERROR_VARIABLE summary_err
    TIMEOUT 60)
  if(NOT summary MATCHES "${SUMMARY}")
    message(FATAL_ERROR "${MISTAKE}: the log reader's summary does not match\n  ${SUMMARY}\nit is:\n${summary}${summary_err}")
  endif()
endif()
if(DEFINED SAME_RECORDS_AS)
  run_mistake("${SAME_RECORDS_AS}" "${LOG_DIR}production/" other --unchecked)
  if(NOT run_records STREQUAL other_records)
    string(REPLACE ";" "\n" mine "${run_records}")
    string(REPLACE ";" "\n" theirs "${other_records}")
    message(FATAL_ERROR "${MISTAKE}: the library's records differ between the two libraries:\n--- ${LIBRARY}\n${mine}\n--- ${SAME_RECORDS_AS}\n${theirs}")
  endif()
endif()
