#!/bin/sh
# Runs a host and sends it a signal once frames have reached its handlers, then exits with its status:
#   signal_once_frames_flow.sh SIGNAL LOG_DIR PROGRAM [ARGUMENTS...]
# Frames have flowed when LOG_DIR holds the end of a walk of handlers ("Exit <<<<<") recorded by a
# thread other than the host's main one, whose thread id is its process id. LOG_DIR is the test's own:
# the log files of its earlier runs are removed first.
signal=$1
log_dir=$2
shift 2
rm -f "$log_dir"/rtc_plugin_*.log
"$@" &
host=$!
tries=0
until cat "$log_dir"/rtc_plugin_*.log 2>/dev/null | grep -v "|$host] " | grep -q '] Exit <<<<<$'; do
  if ! kill -0 "$host" 2>/dev/null || [ "$tries" -ge 3000 ]; then
    echo "no frame reached the handlers of $1" >&2
    break
  fi
  tries=$((tries + 1))
  sleep 0.01
done
kill -s "$signal" "$host"
wait "$host"
