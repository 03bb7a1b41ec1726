#!/usr/bin/env bash
# Usage: run_configures_once.sh RUN_SH
# scripts/run.sh configures its build folder only when the folder is new or its last configure
# did not finish; every start builds (the build configures again by itself when a CMake file
# changed) and starts the program. cmake and dpkg-query are stand-ins on PATH that record what
# they were asked and build a program that only says it started, so no real build is needed.
set -euo pipefail
run_sh=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
cat > "$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
echo "$*" >> "$CALLS"
if [ "$1" = --build ]; then
  mkdir -p "$2/app/shell"
  printf '#!/bin/sh\necho "program started"\n' > "$2/app/shell/tidewell"
  chmod +x "$2/app/shell/tidewell"
  exit 0
fi
while [ $# -gt 0 ]; do
  if [ "$1" = -B ]; then mkdir -p "$2"; touch "$2/CMakeCache.txt" "$2/build.ninja"; fi
  shift
done
STUB
# Every package the build needs is there, so deps.sh installs nothing.
printf '#!/bin/sh\necho "install ok installed"\n' > "$work/bin/dpkg-query"
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query"

export CALLS=$work/calls BUILD_DIR=$work/build PATH=$work/bin:$PATH
failures=0
# name | what is in the build folder before the start | configures expected
while IFS='|' read -r name before expected; do
  : > "$CALLS"
  case $before in
    none) rm -rf "$BUILD_DIR" ;;
    configured) ;;
    unfinished) rm -rf "$BUILD_DIR"; mkdir -p "$BUILD_DIR"; touch "$BUILD_DIR/CMakeCache.txt" ;;
  esac
  output=$(bash "$run_sh" 2>&1) || { echo "FAIL ($name): run.sh failed: $output"; failures=1; continue; }
  configures=$(grep -c -- '-S \. -B' "$CALLS" || true)
  builds=$(grep -c -- '^--build' "$CALLS" || true)
  if [ "$configures" != "$expected" ] || [ "$builds" != 1 ] || [ "$output" != "program started" ]; then
    echo "FAIL ($name): $configures configure(s), $builds build(s), expected $expected and 1;" \
      "output: $output; calls:"; cat "$CALLS"; failures=1
  else
    echo "ok ($name)"
  fi
done <<'CASES'
a new build folder|none|1
the second start|configured|0
a configure that did not finish|unfinished|1
CASES
exit $failures
