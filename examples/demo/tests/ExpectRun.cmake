# Runs PROGRAM with ARGUMENTS (one string, split as a shell would), under EMULATOR when it is set, and
# checks that it exits with STATUS and, when OUTPUT is set, that its stdout followed by its stderr match it.
#
# With PLANT_LOG_DIR, it first plants a log file full of earlier records there for this second and the
# next three, then checks that the program counts none of them, and removes them again.
separate_arguments(arguments UNIX_COMMAND "${ARGUMENTS}")

set(planted "")
if(PLANT_LOG_DIR)
  file(MAKE_DIRECTORY "${PLANT_LOG_DIR}")
  string(TIMESTAMP now "%s")
  string(REPEAT "[an earlier run's record]\n" 1000 earlier_records)
  foreach(offset RANGE 0 3)
    math(EXPR second "${now} + ${offset}")
    set(ENV{SOURCE_DATE_EPOCH} "${second}")  # string(TIMESTAMP) formats this second instead of now
    string(TIMESTAMP name "rtc_plugin_%Y%m%d%H%M%S.log")
    file(WRITE "${PLANT_LOG_DIR}/${name}" "${earlier_records}")
    list(APPEND planted "${PLANT_LOG_DIR}/${name}")
  endforeach()
  unset(ENV{SOURCE_DATE_EPOCH})
endif()

execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ${arguments}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(planted)
  file(REMOVE ${planted})
endif()

string(REPLACE "\n" " " output "${out}${err}")  # one line, so that .* spans the lines
if(NOT "${status}" STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, not ${STATUS}, for ${ARGUMENTS}:\n${out}${err}")
endif()
if(DEFINED OUTPUT AND NOT output MATCHES "${OUTPUT}")
  message(FATAL_ERROR "the output of ${ARGUMENTS} does not match '${OUTPUT}':\n${out}${err}")
endif()
if(PLANT_LOG_DIR)
  string(REGEX MATCHALL ": [0-9]+ records of this run" counts "${output}")
  if(NOT counts)
    message(FATAL_ERROR "no log file reported:\n${out}${err}")
  endif()
  foreach(count IN LISTS counts)
    string(REGEX MATCH "[0-9]+" count "${count}")
    if(count GREATER_EQUAL 1000)
      message(FATAL_ERROR "the planted records were counted as this run's:\n${out}${err}")
    endif()
  endforeach()
endif()
