#!/usr/bin/env bash
# Usage: run_desktop.sh COMMAND...
# Runs COMMAND on a virtual X display with a window manager and a private session bus. The
# screen is 1600x1000 unless TIDEWELL_TEST_SCREEN says otherwise (WIDTHxHEIGHTxDEPTH).
set -euo pipefail
if ! command -v xvfb-run >/dev/null; then
  echo "SKIP: xvfb-run is not installed (scripts/deps.sh installs xvfb)"; exit 77
fi
wm=""
for candidate in openbox xfwm4; do
  if command -v "$candidate" >/dev/null; then wm=$candidate; break; fi
done
if [ -z "$wm" ]; then echo "SKIP: no window manager (openbox or xfwm4) is installed"; exit 77; fi
for tool in xdotool xwininfo import dbus-run-session xclip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

export TIDEWELL_TEST_WM=$wm
screen=${TIDEWELL_TEST_SCREEN:-1600x1000x24}
exec xvfb-run -a -s "-screen 0 $screen" dbus-run-session -- bash -c '
  wm_log=$(mktemp)
  trap "rm -f \"$wm_log\"" EXIT
  "$TIDEWELL_TEST_WM" >"$wm_log" 2>&1 &
  wm_pid=$!
  # Wait until the window manager has taken the screen and says what it supports (window
  # activation among it); the bound only keeps a broken one from hanging the run. One that
  # ended before that (seen once on a heavily loaded machine) is started again.
  ready=0
  starts=1
  for _ in $(seq 1200); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" &&
       xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW; then
      ready=1; break
    fi
    if ! kill -0 "$wm_pid" 2>/dev/null && [ "$starts" -lt 5 ]; then
      "$TIDEWELL_TEST_WM" >>"$wm_log" 2>&1 &
      wm_pid=$!
      starts=$((starts + 1))
    fi
    sleep 0.05
  done
  if [ "$ready" != 1 ]; then
    echo "the window manager never took the screen (started $starts times); it said:"
    cat "$wm_log"
    exit 1
  fi
  # The test runs in a process group of its own, and whatever it started that is still in the
  # group when it ends is ended too: a test that crashed never ended the programs, helpers and
  # keyring it had started, and those that keep to the session bus would outlive the display.
  # A signal for this script is passed on to that group.
  setsid "$@" &
  test_pid=$!
  trap "kill -TERM -- -\$test_pid 2>/dev/null" INT TERM HUP
  wait "$test_pid"; status=$?
  kill -TERM -- -"$test_pid" 2>/dev/null || true
  for _ in $(seq 200); do
    kill -0 -- -"$test_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL -- -"$test_pid" 2>/dev/null || true
  kill "$wm_pid" 2>/dev/null || true
  exit $status
' run_desktop "$@"
