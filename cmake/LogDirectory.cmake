# The rules for ZORV_SKIV_LOG_DIR. The library appends the file name to it as it is, so it must be
# absolute (a relative one would follow the host's working directory) and end in a separator of the
# target platform (on POSIX a trailing backslash is part of the last name, not a separator).

# Sets <out> in the caller to why <directory> cannot be the log directory of a build for Windows (when
# <windows> is true) or POSIX, or to the empty string when it can.
function(zorv_skiv_log_dir_problem out directory windows)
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
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()
