#!/usr/bin/env bash
# The libraries depend downward only (app -> core -> imaging -> base), only the shell knows GTK
# and WebKit, and inside the engine the run loop is the one room that ties the others together:
# a source that includes against those arrows fails here, naming the line.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 2

faults=0
# forbid FOLDER FIND-ARGS... -- PATTERN: no source under FOLDER (as FIND-ARGS select) may have a
# line matching the extended regular expression PATTERN.
forbid() {
  local folder=$1
  shift
  local args=()
  while [ "$1" != -- ]; do
    args+=("$1")
    shift
  done
  local pattern=$2
  local hits
  hits=$(find "$folder" "${args[@]}" \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.c' \) \
    -print0 | xargs -0 -r grep -nE "$pattern")
  if [ -n "$hits" ]; then
    echo "$hits"
    faults=$((faults + 1))
  fi
}

forbid base -- '#include "(imaging|core|app)/'
forbid imaging -- '#include "(core|app)/'
forbid core -- '#include "app/'
forbid core -- '#include <(gtk|gdk|webkit2?)/'
forbid imaging -- '#include <(gtk|gdk|webkit2?)/'
forbid base -- '#include <(gtk|gdk|webkit2?)/'
forbid app -not -path 'app/shell/*' -- '#include <(gtk|gdk|webkit2?)/'

# The engine's rooms: watch and history stand alone, an attempt records into the history, the
# run loop uses them all; what the engine's top holds is shared by every room.
forbid core/engine -maxdepth 1 -- '#include "core/engine/[a-z_]+/'
forbid core/engine/watch -- '#include "core/engine/(attempt|history|run)/'
forbid core/engine/history -- '#include "core/engine/(attempt|watch|run)/'
forbid core/engine/attempt -- '#include "core/engine/(watch|run)/'

if [ "$faults" -gt 0 ]; then
  echo "$faults rule(s) broken: includes against the direction the libraries and the engine's rooms depend"
  exit 1
fi
echo "every include points the way the layers depend"
