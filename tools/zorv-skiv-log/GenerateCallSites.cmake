# Reads every record call in the library's sources and writes the call-site table of zorv-skiv-log:
# for each call its file, lines, enclosing operation, tag and message.
#
#   cmake -DSOURCE_DIR=<dir> -DTABLE=<out.tsv> [-DCPP=<out.cpp>] -P GenerateCallSites.cmake
#
# The sources write records only through their record macros, as stated where the macros are defined:
# so the scanner reads nothing but calls of macros named ZORV_SKIV_..._RECORD, whose first argument is
# the message, and the tag that ZORV_SKIV_RECORD hands PluginLog. It refuses any other use of PluginLog.
# It reads the lines as clang-format leaves them: a call's operation is the nearest less indented line
# with a parameter list, qualified by the classes indented around it. It does not evaluate #if, so a
# call under a platform test is listed on every platform.
cmake_minimum_required(VERSION 3.25)

foreach(required IN ITEMS SOURCE_DIR TABLE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "GenerateCallSites.cmake needs -D${required}=...")
  endif()
endforeach()

set(kIdent "[A-Za-z_][A-Za-z0-9_]*")
set(kLiteral "\"(([^\"\\\\\n]|\\\\.)*)\"")  # a string literal; its body is the first group
set(kChar "'([^'\\\\\n]|\\\\.)*'")
set(kPluginLog "(^|[^A-Za-z0-9_])PluginLog([^A-Za-z0-9_.]|$)")
# A record call with no quote or slash before it on its line, so in no literal or comment.
set(kCall "^([^\"'/]*[^A-Za-z0-9_\"'/])?ZORV_SKIV_[A-Z0-9_]*RECORD[ \t]*\\(")

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.cc"
  "${SOURCE_DIR}/*.c" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp")
list(SORT sources)

set(tag "")
foreach(source IN LISTS sources)
  file(STRINGS "${SOURCE_DIR}/${source}" define REGEX "^[ \t]*#[ \t]*define[ \t]+ZORV_SKIV_RECORD[ \t]*\\(")
  if(define MATCHES "PluginLog[ \t]*\\([ \t]*${kLiteral}[ \t]*,[ \t]*__FILE__[ \t]*,[ \t]*__LINE__[ \t]*,")
    set(tag "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(tag STREQUAL "")
  message(FATAL_ERROR "No line under ${SOURCE_DIR} reads "
    "#define ZORV_SKIV_RECORD(text) PluginLog(\"<tag>\", __FILE__, __LINE__, text)")
endif()

# The function that a line of code opens, named as the line writes it before its first parenthesis and
# qualified by the classes around it unless qualified already; empty when the line opens none.
function(function_name code qualifier out)
  set(name "")
  string(FIND "${code}" "(" at)
  string(SUBSTRING "${code}" 0 ${at} head)
  set(qualified "~?${kIdent}([ \t]*::[ \t]*~?${kIdent})*")
  if(NOT at EQUAL -1 AND head MATCHES "(operator[^A-Za-z0-9_ \t]+|${qualified})[ \t]*$")
    string(REGEX REPLACE "[ \t]+" "" name "${CMAKE_MATCH_1}")
    if(NOT name MATCHES "::")
      set(name "${qualifier}${name}")
    endif()
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

set(tsv_rows "")
set(cpp_rows "")
set(row_count 0)
set(refusals "")
foreach(source IN LISTS sources)
  get_filename_component(base "${source}" NAME)
  file(READ "${SOURCE_DIR}/${source}" rest)
  string(REPLACE "\r" "" rest "${rest}")
  set(number 0)
  set(skip 0)          # further lines of a call already read
  set(directive "")    # a directive so far, while its lines end in a backslash
  set(if_depth 0)
  set(guard_depth 0)   # 1 once a header's include guard is seen
  set(seen_directive FALSE)
  set(chain 0)         # the lines above that enclose this one: chain_<n>_{indent,qualifier,operation}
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
    if(skip GREATER 0)
      math(EXPR skip "${skip} - 1")
      continue()
    endif()

    if(NOT directive STREQUAL "" OR line MATCHES "^[ \t]*#")
      if(directive STREQUAL "")
        set(directive_line ${number})
      endif()
      string(APPEND directive "${line}\n")
      if(line MATCHES "\\\\$")
        continue()
      endif()
      if(directive MATCHES "^[ \t]*#[ \t]*if")
        math(EXPR if_depth "${if_depth} + 1")
        if(NOT seen_directive AND base MATCHES "\\.(h|hpp)$" AND directive MATCHES "^[ \t]*#[ \t]*ifndef")
          set(guard_depth 1)
        endif()
      elseif(directive MATCHES "^[ \t]*#[ \t]*endif")
        math(EXPR if_depth "${if_depth} - 1")
      elseif(directive MATCHES "^[ \t]*#[ \t]*define[ \t]+(${kIdent})"
             AND NOT CMAKE_MATCH_1 STREQUAL "ZORV_SKIV_RECORD" AND directive MATCHES "${kPluginLog}")
        string(APPEND refusals "  ${source}:${directive_line}: a macro other than ZORV_SKIV_RECORD calls PluginLog\n")
      endif()
      set(seen_directive TRUE)
      set(directive "")
      continue()
    endif()
    if(line MATCHES "^[ \t]*(//|/\\*|\\*|$)")  # blank, or a comment
      continue()
    endif()

    string(REGEX REPLACE "${kLiteral}|${kChar}|/\\*([^*]|\\*+[^*/])*\\*+/" "\"\"" code "${line}")
    string(REGEX REPLACE "//.*$" "" code "${code}")
    if(code MATCHES "${kPluginLog}" AND NOT code MATCHES "void[ \t]+PluginLog[ \t]*\\(")  # but its definition
      string(APPEND refusals "  ${source}:${number}: uses PluginLog, not a record macro\n")
    endif()

    # The lines that enclose this one are the nearest above it that are indented less, each less again.
    string(REGEX REPLACE "[^ \t].*$" "" indentation "${line}")
    string(LENGTH "${indentation}" indent)
    while(chain GREATER 0 AND chain_${chain}_indent GREATER_EQUAL indent)
      math(EXPR chain "${chain} - 1")
    endwhile()
    set(qualifier "")
    set(operation "")
    if(chain GREATER 0)
      set(qualifier "${chain_${chain}_qualifier}")
      set(operation "${chain_${chain}_operation}")
    endif()

    if(line MATCHES "${kCall}")
      string(LENGTH "${CMAKE_MATCH_0}" at)
      if(operation STREQUAL "")  # a function written on one line
        function_name("${CMAKE_MATCH_1}" "${qualifier}" call_operation)
      else()
        set(call_operation "${operation}")
      endif()
      if(call_operation STREQUAL "")
        set(call_operation "(outside any function)")
      endif()
      # Up to the parenthesis that closes the call: the literals of the message as written, and their
      # bodies joined, unless the first argument is more than literals.
      string(SUBSTRING "${line}" ${at} -1 text)
      string(APPEND text "\n${rest}")
      set(depth 1)
      set(argument 0)
      set(raw "")
      set(body "")
      set(computed FALSE)
      set(last_line ${number})
      while(depth GREATER 0 AND NOT text STREQUAL "")
        if(text MATCHES "^${kLiteral}")
          set(token "${CMAKE_MATCH_0}")
          if(argument EQUAL 0)
            string(STRIP "${raw} ${token}" raw)
            string(APPEND body "${CMAKE_MATCH_1}")
          endif()
        else()
          string(REGEX MATCH "^(${kChar}|[^\"'(),]+|.)" token "${text}")
          if(token STREQUAL "(")
            math(EXPR depth "${depth} + 1")
          elseif(token STREQUAL ")")
            math(EXPR depth "${depth} - 1")
          elseif(token STREQUAL "," AND depth EQUAL 1)
            math(EXPR argument "${argument} + 1")
          endif()
          if(argument EQUAL 0 AND depth GREATER 0 AND NOT token MATCHES "^[ \t\n]+$")
            set(computed TRUE)
          endif()
          string(REGEX MATCHALL "\n" line_ends "${token}")
          list(LENGTH line_ends line_end_count)
          math(EXPR last_line "${last_line} + ${line_end_count}")
        endif()
        string(LENGTH "${token}" length)
        string(SUBSTRING "${text}" ${length} -1 text)
      endwhile()
      math(EXPR skip "${last_line} - ${number}")

      set(message "nullptr")
      set(kind Failure)
      set(formatted false)
      if(computed OR raw STREQUAL "")
        set(raw "")
      else()
        # What the file shows: the message without its trailing white space.
        while(body MATCHES "(^|[^\\\\])(\\\\\\\\)*(\\\\[ntrvf]|[ \t])$")
          string(REGEX REPLACE "(\\\\[ntrvf]|[ \t])$" "" body "${body}")
        endwhile()
        set(message "\"${body}\"")
        if(body STREQUAL "Enter >>>>")
          set(kind Enter)
        elseif(body STREQUAL "Exit <<<<<")
          set(kind Exit)
        endif()
        if(body MATCHES "%")
          set(formatted true)
        endif()
      endif()
      math(EXPR conditional "${if_depth} - ${guard_depth}")
      string(REPLACE "\t" "\\t" raw "${raw}")
      string(APPEND tsv_rows
        "${base}\t${number}\t${last_line}\t${call_operation}\t${kind}\t${tag}\t${raw}\t${conditional}\n")
      string(APPEND cpp_rows "    {\"${base}\", ${number}, ${last_line}, \"${call_operation}\", \
RecordKind::${kind}, \"${tag}\", ${message}, ${formatted}},\n")
      math(EXPR row_count "${row_count} + 1")
    endif()

    # Below a function's head, its name is the operation; below a class's, the class qualifies one.
    if(operation STREQUAL "")
      function_name("${code}" "${qualifier}" operation)
      if(operation STREQUAL "" AND code MATCHES "(^|[^A-Za-z0-9_])(class|struct|union)[ \t]+([A-Za-z0-9_:]+)")
        string(APPEND qualifier "${CMAKE_MATCH_3}::")
      endif()
    endif()
    math(EXPR chain "${chain} + 1")
    set(chain_${chain}_indent ${indent})
    set(chain_${chain}_qualifier "${qualifier}")
    set(chain_${chain}_operation "${operation}")
  endwhile()
endforeach()

if(NOT refusals STREQUAL "")
  message(FATAL_ERROR "Records are written only through the record macros:\n${refusals}")
endif()
if(row_count EQUAL 0)
  message(FATAL_ERROR "No record call found under ${SOURCE_DIR}; the scanner no longer reads these sources.")
endif()

file(WRITE "${TABLE}.tmp"
  "# file\tline\tlast line\toperation\tkind\ttag\tmessage as written\tenclosing #if groups\n${tsv_rows}")
file(COPY_FILE "${TABLE}.tmp" "${TABLE}" ONLY_IF_DIFFERENT)
file(REMOVE "${TABLE}.tmp")
if(DEFINED CPP)
  file(WRITE "${CPP}.tmp" "// Generated by GenerateCallSites.cmake from the library's sources; do not edit.
#include \"CallSites.h\"

namespace zorv {
namespace skiv {
namespace logtool {

const CallSite kCallSites[] = {
${cpp_rows}};
const std::size_t kCallSiteCount = sizeof kCallSites / sizeof kCallSites[0];

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
")
  file(COPY_FILE "${CPP}.tmp" "${CPP}" ONLY_IF_DIFFERENT)
  file(REMOVE "${CPP}.tmp")
endif()
