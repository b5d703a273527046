# Runs one command check (CHECK_COMMAND, with its own -D settings and arguments after --) with
# ZORV_SKIV_STRAY_PID_FILE naming PID_FILE, where the hostile modules note the pids of the processes they
# leave; then fails if any of them still runs once the tool has exited.
#   cmake -DCHECK_COMMAND=<script> -DPID_FILE=<file> -DSTATUS=<n> ... -P check_no_strays.cmake -- <program> [args...]
file(REMOVE "${PID_FILE}")
set(ENV{ZORV_SKIV_STRAY_PID_FILE} "${PID_FILE}")
include("${CHECK_COMMAND}")
if(EXISTS "${PID_FILE}")
  file(STRINGS "${PID_FILE}" pids)
  foreach(pid IN LISTS pids)
    if(IS_DIRECTORY "/proc/${pid}")
      message(FATAL_ERROR "process ${pid}, which the module started, still runs after the tool exited")
    endif()
  endforeach()
  file(REMOVE "${PID_FILE}")
endif()
