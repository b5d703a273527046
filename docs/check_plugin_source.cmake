# Fails unless the plugin shown in writing-a-plugin.md is, byte for byte, the template's source.
# Arguments: -DGUIDE=<writing-a-plugin.md> -DSOURCE=<examples/plugin-template/FrameStats.cpp>
file(READ "${GUIDE}" guide)
file(READ "${SOURCE}" source)
string(FIND "${guide}" "<!-- plugin source begin -->\n```cpp\n" begin)
string(FIND "${guide}" "```\n<!-- plugin source end -->" end)
if(begin EQUAL -1 OR end EQUAL -1)
  message(FATAL_ERROR "${GUIDE} has no plugin source between its begin and end markers")
endif()
math(EXPR begin "${begin} + 36")  # past the begin marker and the fence
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${guide}" ${begin} ${length} shown)
if(NOT shown STREQUAL source)
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/shown.cpp" "${shown}")
  message(FATAL_ERROR "The plugin in ${GUIDE} differs from ${SOURCE}; compare with diff -u ${SOURCE} "
                      "${CMAKE_CURRENT_BINARY_DIR}/shown.cpp")
endif()
