# Refuses a PluginLog under src/ that does not go through the record macros, whose calls leave their
# entries in the call-site section: a record written otherwise would reach the log with no entry that
# names its operation. Writes STAMP when every source keeps to that.
#
#   cmake -DSOURCE_DIR=<dir> [-DSTAMP=<file>] -P CheckRecordCalls.cmake
#
# Allowed: the #define of ZORV_SKIV_TAGGED_RECORD, and the definition of PluginLog itself. Literals and
# comments are passed over.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "CheckRecordCalls.cmake needs -DSOURCE_DIR=...")
endif()
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
if(DEFINED STAMP)
  file(REMOVE "${STAMP}")  # a refused tree leaves no stamp of an earlier pass
endif()

set(kLiteral "\"([^\"\\\\\n]|\\\\.)*\"|'([^'\\\\\n]|\\\\.)*'")
set(kPluginLog "(^|[^A-Za-z0-9_])PluginLog([^A-Za-z0-9_.]|$)")

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.cc"
  "${SOURCE_DIR}/*.c" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp")
list(SORT sources)
if(sources STREQUAL "")
  message(FATAL_ERROR "No sources under ${SOURCE_DIR}")
endif()
set(refusals "")
foreach(source IN LISTS sources)
  # Line by line, not as a CMake list, which would join a line that ends in a backslash to the next.
  file(READ "${SOURCE_DIR}/${source}" rest)
  string(REPLACE "\r" "" rest "${rest}")
  set(number 0)
  set(directive "")  # a directive so far, while its lines end in a backslash
  while(NOT rest STREQUAL "")
    string(FIND "${rest}" "\n" at)
    if(at EQUAL -1)
      set(line "${rest}")
      set(rest "")
    else()
      string(SUBSTRING "${rest}" 0 ${at} line)
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${rest}" ${at} -1 rest)
    endif()
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "${kLiteral}" "\"\"" code "${line}")
    string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " code "${code}")
    string(REGEX REPLACE "//.*$" "" code "${code}")
    if(NOT directive STREQUAL "" OR code MATCHES "^[ \t]*#")
      if(directive STREQUAL "")
        set(directive_line ${number})
      endif()
      string(APPEND directive "${code} ")
      if(code MATCHES "\\\\[ \t]*$")
        continue()
      endif()
      if(directive MATCHES "${kPluginLog}"
         AND NOT directive MATCHES "^[ \t]*#[ \t]*define[ \t]+ZORV_SKIV_TAGGED_RECORD[ \t]*\\(")
        string(APPEND refusals "  ${source}:${directive_line}: a macro other than ZORV_SKIV_TAGGED_RECORD uses PluginLog\n")
      endif()
      set(directive "")
    elseif(code MATCHES "^[ \t]*\\*")
      # inside a block comment
    elseif(code MATCHES "${kPluginLog}" AND NOT code MATCHES "void[ \t]+PluginLog[ \t]*\\(")
      string(APPEND refusals "  ${source}:${number}: uses PluginLog, not a record macro\n")
    endif()
  endwhile()
endforeach()

if(NOT refusals STREQUAL "")
  message(FATAL_ERROR "Records under src/ are written only through the record macros:\n${refusals}")
endif()
if(DEFINED STAMP)
  file(TOUCH "${STAMP}")
endif()
