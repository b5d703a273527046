# Compiles tests/record_calls/RecordCall.cpp once per case: the record made with its entry compiles, and
# every record call without one fails to, for the reason that its case names.
#
#   cmake -DCOMPILER=<c++> -DSOURCE=<RecordCall.cpp> -DINCLUDES=<dir;dir> -DSCRATCH_DIR=<dir>
#         -P check_record_calls.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable COMPILER SOURCE INCLUDES SCRATCH_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "check_record_calls.cmake needs -D${variable}=...")
  endif()
endforeach()

# Each case, and what the compiler's refusal must mention ("" for the case that compiles).
set(cases
  "WITH_ENTRY|"
  "WRITER_WITHOUT_ENTRY|CallSiteEntry"
  "FORMATTED_WITHOUT_ENTRY|CallSiteEntry"
  "PLUGIN_LOG|poisoned"
  "MESSAGE_NOT_A_LITERAL|expected"
  "VALUES_THAT_THE_FORMAT_DOES_NOT_TAKE|format")

set(include_flags "")
foreach(directory IN LISTS INCLUDES)
  list(APPEND include_flags "-I${directory}")
endforeach()
file(MAKE_DIRECTORY "${SCRATCH_DIR}")
set(failures "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(LENGTH entry parts)
  set(reason "")
  if(parts GREATER 1)
    list(GET entry 1 reason)
  endif()
  execute_process(
    COMMAND "${COMPILER}" -std=c++17 -fsyntax-only -Werror=format -DCASE_${name}=1 ${include_flags} "${SOURCE}"
    WORKING_DIRECTORY "${SCRATCH_DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(reason STREQUAL "")
    if(NOT status EQUAL 0)
      string(APPEND failures "${name}: does not compile:\n${out}\n")
    endif()
  elseif(status EQUAL 0)
    string(APPEND failures "${name}: compiles, but a record without its entry must not\n")
  elseif(NOT out MATCHES "${reason}")
    string(APPEND failures "${name}: refused, but not for its reason (no \"${reason}\" in):\n${out}\n")
  endif()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "every record call without an entry is refused")
