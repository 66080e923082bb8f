#!/usr/bin/env bash
# The program itself on a desktop (run by tests/support/with_desktop.sh): started as a user
# starts it, then asked to quit the ways a desktop asks, each time expecting the quit attempt
# to run (the preferences file is written), a clean exit with code 0 and no sanitizer report:
#   - Alt+F4 on the menu bar's window (the window manager closes the main window),
#   - SIGTERM while the Open requester is up (from Ctrl+O),
#   - SIGHUP, as when its terminal is closed,
#   - Ctrl+Q, after which the process must be gone within 300 ms of its last window closing.
# Every wait polls the program's trace or the X server with a deadline; nothing sleeps to
# let something happen.
set -u
exe=$1
failures=0

# wait_for FILE PATTERN: polls the trace until a line matches, at most 60 s.
wait_for() {
  for _ in $(seq 1200); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# wait_exit PID: the process's exit code, or 124 when it is still running after 60 s.
wait_exit() {
  for _ in $(seq 1200); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return $?; }
    sleep 0.05
  done
  kill -KILL "$1" 2>/dev/null
  return 124
}

run_case() {
  local name=$1 home log lingered=0
  home=$(mktemp -d)
  log="$home/trace.log"
  env VELMO_HOME="$home" VELMO_TRACE="$log" "$exe" >"$home/out.log" 2>&1 &
  local pid=$!
  if ! wait_for "$log" "event loop running"; then
    echo "$name: the event loop never started"; cat "$log" "$home/out.log"; kill -KILL "$pid"; return 1
  fi
  # The menu bar's window, as the library reports it on the screen.
  local bar
  bar=$(grep -o 'window shown: "Velmo" [0-9]*' "$log" | tail -n1 | awk '{print $NF}')
  [ -n "$bar" ] || { echo "$name: no menu bar window"; cat "$log"; kill -KILL "$pid"; return 1; }
  case "$name" in
    alt-f4)
      timeout 10 xdotool windowactivate --sync "$bar" key alt+F4
      ;;
    sigterm-in-requester)
      timeout 10 xdotool windowactivate --sync "$bar" key ctrl+o
      wait_for "$log" 'dialog shown: "Open"' || { echo "$name: the requester never came up"; cat "$log"; kill -KILL "$pid"; return 1; }
      kill -TERM "$pid"
      ;;
    sighup)
      kill -HUP "$pid"
      ;;
    ctrl-q)
      timeout 10 xdotool windowactivate --sync "$bar" key ctrl+q
      # The menu bar's window is the last to go; from then on nothing may keep the process.
      local closed="" ended="" lag
      for _ in $(seq 6000); do
        xwininfo -id "$bar" 2>/dev/null | grep -q "Map State: IsViewable" || { closed=$(date +%s%N); break; }
        sleep 0.005
      done
      [ -n "$closed" ] || { echo "$name: the main window never closed"; cat "$log"; kill -KILL "$pid"; return 1; }
      for _ in $(seq 6000); do
        kill -0 "$pid" 2>/dev/null || { ended=$(date +%s%N); break; }
        sleep 0.002
      done
      [ -n "$ended" ] || ended=$(date +%s%N)
      lag=$(( (ended - closed) / 1000000 ))
      echo "$name: the process was gone ${lag} ms after its last window closed"
      if [ "$lag" -gt 300 ]; then echo "$name: the process stayed ${lag} ms after its last window closed (at most 300)"; lingered=1; fi
      ;;
  esac
  wait_exit "$pid"; local rc=$?
  local ok=1
  [ "${lingered:-0}" -eq 0 ] || ok=0
  if grep -qE 'runtime error|AddressSanitizer|LeakSanitizer' "$home/out.log"; then echo "$name: sanitizer report"; ok=0; fi
  [ "$rc" -eq 0 ] || { echo "$name: exit code $rc"; ok=0; }
  [ -f "$home/velmo.ini" ] || { echo "$name: the quit attempt did not save the preferences"; ok=0; }
  case "$name" in
    alt-f4) grep -q "menu bar window closed: quit requested" "$log" || { echo "$name: not taken as a quit request"; ok=0; } ;;
    ctrl-q) grep -q "^command 13$" "$log" || { echo "$name: Ctrl+Q did not reach the Quit command"; ok=0; } ;;
    *) grep -q "quit requested by signal" "$log" || { echo "$name: the signal was not a quit request"; ok=0; } ;;
  esac
  if [ "$ok" -ne 1 ]; then cat "$log" "$home/out.log"; fi
  rm -rf "$home"
  [ "$ok" -eq 1 ] && echo "$name: quit cleanly"
  [ "$ok" -eq 1 ]
}

for c in alt-f4 sigterm-in-requester sighup ctrl-q; do
  run_case "$c" || failures=$((failures + 1))
done
exit $failures
