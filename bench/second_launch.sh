#!/usr/bin/env bash
# Times a second launch of the desktop program while the first one runs with its main window
# closed (hidden): how long the second process lives until it has exited, and how long until
# the main window is mapped again. Also checks that the binary carries no test hooks.
#
#   bench/second_launch.sh [PROGRAM] [RUNS]
#
# PROGRAM is a Release build's program (default build/release/app/shell/tidewell, which
# scripts/run.sh builds); RUNS (default 20) launches, whose median and largest times are
# printed in milliseconds. It runs on its own virtual display with a window manager, as the
# desktop tests do (xvfb, openbox, xdotool, x11-utils from scripts/deps.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../build/release/app/shell/tidewell}")
runs=${2:-20}

if [ -z "${TIDEWELL_TEST_WM:-}" ]; then
  [ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }
  bash "$here/../tests/app/shell/desktop/check_no_hooks.sh" "$program"
  exec bash "$here/../tests/app/shell/desktop/run_desktop.sh" bash "$0" "$program" "$runs"
fi

# From here on: on the virtual display, with the window manager running.
home=$(mktemp -d)
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null && wait "$first" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
mkdir -p "$home"/{runtime,home,data,state,share}
chmod 700 "$home/runtime"
export XDG_RUNTIME_DIR=$home/runtime HOME=$home/home KESTRANE_DATA_DIR=$home/data \
  XDG_STATE_HOME=$home/state XDG_DATA_HOME=$home/share WEBKIT_DISABLE_COMPOSITING_MODE=1

now_ms() { echo $(($(date +%s%N) / 1000000)); }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }

"$program" >/dev/null 2>&1 &
first=$!
window=$(timeout 30 xdotool search --sync --all --onlyvisible --pid "$first" --name '^Tidewell$' | head -1)
[ -n "$window" ] || { echo "the main window never appeared" >&2; exit 1; }
sleep 2 # let the page finish loading, as a user's first instance would have

exits=() maps=() cpus=()
TIMEFORMAT=%3U+%3S
for _ in $(seq "$runs"); do
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
  for _ in $(seq 200); do viewable "$window" || break; sleep 0.01; done
  if viewable "$window"; then echo "alt+F4 did not hide the main window" >&2; exit 1; fi

  start=$(now_ms)
  status=0
  cpu=$( { time "$program" >/dev/null 2>&1; } 2>&1) || status=$?
  exited=$(now_ms)
  [ "$status" -eq 0 ] || { echo "the second launch exited with $status" >&2; exit 1; }
  for _ in $(seq 500); do viewable "$window" && break; sleep 0.002; done
  viewable "$window" || { echo "the main window did not come back" >&2; exit 1; }
  mapped=$(now_ms)
  kill -0 "$first" || { echo "the first instance ended" >&2; exit 1; }
  exits+=($((exited - start)))
  cpus+=("$cpu")
  maps+=($((mapped - start)))
  sleep 0.2
done

summary() {
  sort -n | awk '{ v[NR] = $1; if ($1 > 1000) over++ }
    END { printf "median %d ms, largest %d ms, %d of %d over a second", v[int((NR + 1) / 2)], v[NR], over, NR }'
}
echo "second launch over $runs runs of $program (load average $(cut -d' ' -f1-3 /proc/loadavg))"
echo "  until the second process exited (0): $(printf '%s\n' "${exits[@]}" | summary)"
echo "  until the main window was mapped again: $(printf '%s\n' "${maps[@]}" | summary)"
# Wall time on a busy machine is mostly waiting for a processor; the second process's own CPU
# time (user + system) says what the launch costs.
echo "  CPU time of the second process: $(printf '%s\n' "${cpus[@]}" | awk -F+ '{ print int(($1 + $2) * 1000) }' | summary)"
