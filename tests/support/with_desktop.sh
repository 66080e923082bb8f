#!/usr/bin/env bash
# Runs a command on a desktop of its own: a fresh X server (Xvfb) with a window manager
# (openbox), the Qt platform set to X11. The command's exit code is the script's.
#   with_desktop.sh [--bare] COMMAND [ARGS...]
# --bare leaves the window manager out: the X server alone, as some users run it.
set -u
wm=openbox
if [ "${1:-}" = "--bare" ]; then wm=none; shift; fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
xpid=""; wmpid=""
cleanup() {
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it accepts clients; on a loaded
# machine that can take many seconds.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xpid=$!
for _ in $(seq 2400); do
  [ -s "$work/display" ] && break
  kill -0 "$xpid" 2>/dev/null || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
  sleep 0.025
done
[ -s "$work/display" ] || { echo "Xvfb gave no display"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

if [ "$wm" = openbox ]; then
  openbox --config-file "$here/openbox-rc.xml" >"$work/openbox.log" 2>&1 &
  wmpid=$!
  # The window manager is up once it has claimed the screen (up to a minute, as for Xvfb).
  for _ in $(seq 2400); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    kill -0 "$wmpid" 2>/dev/null || { echo "openbox did not start"; cat "$work/openbox.log"; exit 1; }
    sleep 0.025
  done
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" || { echo "openbox never took the screen"; exit 1; }
fi

export QT_QPA_PLATFORM=xcb
export VELMO_DESKTOP=$wm
"$@"
