# The rules for ZORV_SKIV_LOG_DIR. The library appends the file name to it as it is, so it must be
# absolute (a relative one would follow the host's working directory) and end in a separator of the
# target platform (on POSIX a trailing backslash is part of the last name, not a separator). And the
# platform must be able to open the longest file name in it.

# The longest file name the library gives a log: rtc_plugin_YYYYMMDDhhmmss.log, for a year of four digits.
set(ZORV_SKIV_LOG_FILE_NAME_BYTES 29)

# Sets <path_out> and <name_out> in the caller to the most bytes of a path, with its NUL, and of one
# name in it that the target opens: MAX_PATH (260) and 255 for Windows (when <windows> is true), and
# PATH_MAX and NAME_MAX from the compiler's <limits.h> otherwise. Needs an enabled C language, unless
# <windows> is true; a name limit that <limits.h> does not give is left empty.
function(zorv_skiv_path_limits path_out name_out windows)
  if(windows)
    set(${path_out} 260 PARENT_SCOPE)
    set(${name_out} 255 PARENT_SCOPE)
    return()
  endif()
  include(CheckTypeSize)
  # The size of a char array of the limit is the limit, read from the compiled object: no program runs.
  set(CMAKE_EXTRA_INCLUDE_FILES limits.h)
  check_type_size("char[PATH_MAX]" ZORV_SKIV_PATH_MAX LANGUAGE C)
  check_type_size("char[NAME_MAX]" ZORV_SKIV_NAME_MAX LANGUAGE C)
  unset(CMAKE_EXTRA_INCLUDE_FILES)
  if(NOT ZORV_SKIV_PATH_MAX)
    message(FATAL_ERROR "The compiler's <limits.h> gives no PATH_MAX: the log's path buffer needs it.")
  endif()
  set(${path_out} "${ZORV_SKIV_PATH_MAX}" PARENT_SCOPE)
  set(${name_out} "${ZORV_SKIV_NAME_MAX}" PARENT_SCOPE)
endfunction()

# Sets <out> in the caller to why <directory> cannot be the log directory of a build for Windows (when
# <windows> is true) or POSIX, or to the empty string when it can.
#   PATH_BYTES n: the most bytes of a path with its NUL that the target opens
#   NAME_BYTES n: the most bytes of one name in it
# Without them, the target's own limits (zorv_skiv_path_limits).
function(zorv_skiv_log_dir_problem out directory windows)
  cmake_parse_arguments(PARSE_ARGV 3 limit "" "PATH_BYTES;NAME_BYTES" "")
  set(problem "")
  if(windows)
    # A drive letter, or \\server\share, then names each followed by a backslash or slash.
    if(NOT directory MATCHES "^([A-Za-z]:|[\\/][\\/][^\\/]+[\\/][^\\/]+)[\\/](.*[\\/])?$")
      set(problem "it must be an absolute path with a drive letter or a \\\\server\\share prefix, ending in \
a backslash, for example d:\\rtc_log\\pluginlog\\")
    endif()
  elseif(NOT directory MATCHES "^/(.*/)?$")
    set(problem "it must be an absolute path ending in '/', for example /tmp/rtc_log/pluginlog/")
  endif()

  if(NOT problem)
    if(NOT DEFINED limit_PATH_BYTES)
      zorv_skiv_path_limits(limit_PATH_BYTES limit_NAME_BYTES "${windows}")
    endif()
    if(windows)
      set(path_limit "MAX_PATH")
      set(name_limit "a name on Windows")
      set(separators "[\\/]+")
    else()
      set(path_limit "PATH_MAX")
      set(name_limit "NAME_MAX")
      set(separators "/+")
    endif()
    string(LENGTH "${directory}" length)
    math(EXPR needed "${length} + ${ZORV_SKIV_LOG_FILE_NAME_BYTES} + 1")
    if(needed GREATER limit_PATH_BYTES)
      math(EXPR most "${limit_PATH_BYTES} - ${ZORV_SKIV_LOG_FILE_NAME_BYTES} - 1")
      set(problem "it is ${length} bytes long, and with the log's longest file name \
(${ZORV_SKIV_LOG_FILE_NAME_BYTES} bytes) and the NUL its path takes ${needed}, more than the \
${limit_PATH_BYTES} of ${path_limit} that this platform opens: at most ${most} bytes")
    elseif(limit_NAME_BYTES)
      string(REGEX REPLACE "${separators}" ";" names "${directory}")
      foreach(name IN LISTS names)
        string(LENGTH "${name}" name_length)
        if(name_length GREATER limit_NAME_BYTES)
          string(SUBSTRING "${name}" 0 16 start)
          set(problem "its name '${start}...' is ${name_length} bytes long, more than the \
${limit_NAME_BYTES} of ${name_limit} that this platform opens")
          break()
        endif()
      endforeach()
    endif()
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()
