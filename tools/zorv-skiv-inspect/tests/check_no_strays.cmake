# Runs one command check (CHECK_COMMAND, with its own -D settings and arguments after --) with
# ZORV_SKIV_STRAY_PID_FILE naming PID_FILE, where the hostile modules note the pids of the processes they
# leave; then fails if any of them still runs once the tool has exited, or, with LOG_DIR, if a log file
# appeared there.
#   cmake -DCHECK_COMMAND=<script> -DPID_FILE=<file> [-DLOG_DIR=<dir>] -DSTATUS=<n> ...
#         -P check_no_strays.cmake -- <program> [args...]
# Made beforehand, writable by all: a tool run as root runs the modules as nobody.
file(REMOVE "${PID_FILE}")
file(WRITE "${PID_FILE}" "")
file(CHMOD "${PID_FILE}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE WORLD_READ WORLD_WRITE)
set(ENV{ZORV_SKIV_STRAY_PID_FILE} "${PID_FILE}")
if(LOG_DIR)
  file(GLOB logs_before "${LOG_DIR}/rtc_plugin_*.log")
endif()
include("${CHECK_COMMAND}")
if(LOG_DIR)
  file(GLOB logs_after "${LOG_DIR}/rtc_plugin_*.log")
  list(REMOVE_ITEM logs_after ${logs_before})
  if(logs_after)
    message(FATAL_ERROR "the check wrote into the log directory: ${logs_after}")
  endif()
endif()
if(EXISTS "${PID_FILE}")
  file(STRINGS "${PID_FILE}" pids)
  foreach(pid IN LISTS pids)
    if(IS_DIRECTORY "/proc/${pid}")
      message(FATAL_ERROR "process ${pid}, which the module started, still runs after the tool exited")
    endif()
  endforeach()
  file(REMOVE "${PID_FILE}")
endif()
