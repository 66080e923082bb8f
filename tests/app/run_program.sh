#!/usr/bin/env bash
# Starts the program as a user would, waits until its event loop runs (it says so in its
# trace), asks it to quit with SIGTERM and expects a clean exit with code 0 and no
# sanitizer report. Further arguments go to the program (a file to open).
set -u
exe=$1
shift
home=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$home" "$log"' EXIT

coproc VELMO { exec env VELMO_HOME="$home" VELMO_TRACE=- "$exe" "$@" 2>&1; }
pid=$VELMO_PID
out=${VELMO[0]}
running=0
while IFS= read -r -t 60 line <&"$out"; do
  printf '%s\n' "$line" >>"$log"
  case "$line" in *"event loop running"*) running=1; break ;; esac
done
if [ "$running" -ne 1 ]; then
  echo "the event loop never started"; cat "$log"; kill -KILL "$pid" 2>/dev/null; exit 1
fi
kill -TERM "$pid"
cat <&"$out" >>"$log"
wait "$pid"; rc=$?
if grep -qE 'runtime error|AddressSanitizer|LeakSanitizer' "$log"; then
  echo "sanitizer report:"; cat "$log"; exit 1
fi
grep -q "quit requested by signal" "$log" || { echo "the signal was not taken as a quit request"; cat "$log"; exit 1; }
if [ "$rc" -ne 0 ]; then echo "exit code $rc"; cat "$log"; exit 1; fi
echo "started, quit on SIGTERM, exit code 0"
