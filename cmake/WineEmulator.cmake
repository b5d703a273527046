# Runs the cross-built Windows programs under wine64, in a Wine prefix of this build tree's own.
# Drive d: of that prefix is a directory of the build tree, so the library's default log directory
# "d:\rtc_log\pluginlog\" is exercised for real and never touches a real drive.
#
# Sets CMAKE_CROSSCOMPILING_EMULATOR for the targets created after the include, and
# ZORV_SKIV_WINE_DRIVE_D to the directory behind d:.

# Debian keeps the wine64 loader out of PATH.
find_program(ZORV_SKIV_WINE64 NAMES wine64 HINTS /usr/lib/wine /usr/lib64/wine REQUIRED)

set(wine_root "${CMAKE_BINARY_DIR}/wine")
set(ZORV_SKIV_WINE_PREFIX "${wine_root}/prefix")
set(ZORV_SKIV_WINE_DRIVE_D "${wine_root}/drive_d")
# No debug channels, and no offer to install Mono or Gecko, which would stall an unattended run.
# A fixed zone nine hours east of UTC, without daylight saving, so that a clock read as UTC where local
# time belongs cannot pass the tests on a machine set to UTC; Wine and msvcrt both read this form.
set(wine_environment "WINEPREFIX=${ZORV_SKIV_WINE_PREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
  "TZ=JST-9")

# The first run of a prefix builds its registry and takes seconds; do it once, at configure time.
if(NOT EXISTS "${ZORV_SKIV_WINE_PREFIX}/system.reg")
  message(STATUS "Initialising the Wine prefix ${ZORV_SKIV_WINE_PREFIX}")
  file(MAKE_DIRECTORY "${wine_root}")  # wine creates the prefix itself, but not its parents
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env ${wine_environment} "${ZORV_SKIV_WINE64}" wineboot -i
    RESULT_VARIABLE wine_status OUTPUT_VARIABLE wine_output ERROR_VARIABLE wine_output TIMEOUT 300)
  if(NOT wine_status EQUAL 0 OR NOT EXISTS "${ZORV_SKIV_WINE_PREFIX}/system.reg")
    message(FATAL_ERROR "wineboot failed in ${ZORV_SKIV_WINE_PREFIX} (${wine_status}):\n${wine_output}")
  endif()
endif()
file(MAKE_DIRECTORY "${ZORV_SKIV_WINE_DRIVE_D}")
file(CREATE_LINK "${ZORV_SKIV_WINE_DRIVE_D}" "${ZORV_SKIV_WINE_PREFIX}/dosdevices/d:" SYMBOLIC)

# A wrapper rather than an argument list: CTest, test discovery and a developer's shell all run the
# same command, e.g. build/windows/wine/run build/windows/examples/zorv_skiv_demo_host.exe --help.
# The first Wine program of a session starts Wine's background services, which inherit its output and
# live until the session ends; CTest would wait for them after every test. A silent warm-up starts
# them away from the caller's pipes (and costs a fraction of a second once the session runs).
list(TRANSFORM wine_environment PREPEND "'")
list(TRANSFORM wine_environment APPEND "'")
list(JOIN wine_environment " " wine_environment_words)
file(CONFIGURE OUTPUT "${wine_root}/run" @ONLY CONTENT [[#!/bin/sh
# Runs a Windows program of this build under wine64 in the build tree's own Wine prefix.
export @wine_environment_words@
'@ZORV_SKIV_WINE64@' cmd /c exit </dev/null >/dev/null 2>&1
exec '@ZORV_SKIV_WINE64@' "$@"
]])
file(CHMOD "${wine_root}/run" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${wine_root}/run")
