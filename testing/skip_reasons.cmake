# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): prints why each skipped test was skipped, so
# that ctest's own output says it, not only its log or -V.
#   cmake -DLOG_DIR=<build>/Testing/Temporary -P skip_reasons.cmake
# A test says why in its output: a line "skipped: <why>" (or "... skipped: <why>"), or GoogleTest's
# "<file>:<line>: Skipped" followed by the message of GTEST_SKIP().
set(log "${LOG_DIR}/LastTest.log.tmp")  # ctest renames it to LastTest.log once this has run
if(NOT EXISTS "${log}")
  set(log "${LOG_DIR}/LastTest.log")
endif()
if(NOT EXISTS "${log}")
  return()
endif()
file(READ "${log}" text)
if(NOT text MATCHES "Skip regular expression found in output")
  return()
endif()
# One element per test: the text can hold no list separator of its own, nor a bracket, inside which a
# separator would not count.
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "[" "<open>" text "${text}")
string(REPLACE "]" "<close>" text "${text}")
string(REGEX REPLACE "\n[0-9]+/[0-9]+ Testing: " ";" blocks "${text}")
foreach(block IN LISTS blocks)
  if(NOT block MATCHES "Skip regular expression found in output")
    continue()
  endif()
  string(REGEX MATCH "^[^\n]*" name "${block}")
  # The reason is in the test's output, not in its command.
  string(FIND "${block}" "\nOutput:\n" start)
  string(FIND "${block}" "<end of output>" end)
  set(output "")
  if(start GREATER -1 AND end GREATER start)
    math(EXPR length "${end} - ${start}")
    string(SUBSTRING "${block}" ${start} ${length} output)
  endif()
  set(why "")
  if(output MATCHES ": Skipped\n([^\n]+)")
    set(why "${CMAKE_MATCH_1}")
  elseif(output MATCHES "\n[^\n]*[Ss]kipped: ([^\n]+)")
    set(why "${CMAKE_MATCH_1}")
  endif()
  if(why STREQUAL "")
    set(why "(it printed no reason)")
  endif()
  string(REPLACE "<semicolon>" ";" why "${why}")
  string(REPLACE "<open>" "[" why "${why}")
  string(REPLACE "<close>" "]" why "${why}")
  message("Skipped ${name}: ${why}")
endforeach()
