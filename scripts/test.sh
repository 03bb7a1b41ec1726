#!/usr/bin/env bash
# Installs what the build needs, builds a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer and a Release build with its Debian package, and runs every test.
# Prints how long each phase took.
set -euo pipefail
cd "$(dirname "$0")/.."

phases=()
phase_start=$SECONDS
# Ends the phase named $1: remembers and prints its wall time.
phase_done() {
  local line
  line=$(printf '%-12s %4d s' "$1" $((SECONDS - phase_start)))
  phases+=("$line")
  echo "== $line"
  phase_start=$SECONDS
}
summary() {
  echo "== phase times (wall, $(nproc) CPUs)"
  printf '   %s\n' "${phases[@]}"
  printf '   %-12s %4d s\n' total "$SECONDS"
}
trap summary EXIT

bash scripts/deps.sh
phase_done packages

build=${BUILD_DIR:-build/debug-asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_SANITIZE=ON -DTIDEWELL_TEST_HOOKS=ON -DTIDEWELL_WERROR=ON -DTIDEWELL_PCH=ON
cmake --build "$build"
phase_done build

# The Release tree builds too, every target with warnings as errors and without precompiled
# headers, so it shows that each file includes what it uses; the Debian package is made from it.
# Its tests are the Debug tree's again and are not run. The fuzzers must keep building and pass
# over the committed fixtures. Both build at the lowest priority while the Debug tree's tests
# run: the tests spend much of their time waiting for windows, servers and folders, and the
# builds take up that slack without slowing them. The tests that check the package (labelled
# "package") run once it is made.
release=${RELEASE_DIR:-build/release}
version=$(sed -n 's/^project(tidewell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package=$(mkdir -p "$release" && cd "$release" && pwd)/tidewell_${version}_$(dpkg --print-architecture).deb
background_log=$(cd "$build" && pwd)/background-builds.log
# A process group of their own, so that an end of this script ends them, whatever they run.
set -m
(
  began=$SECONDS
  nice -n 19 cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_TESTS=ON -DTIDEWELL_WERROR=ON
  nice -n 19 cmake --build "$release"
  nice -n 19 cmake --build "$release" --target package
  echo "== release and package built in $((SECONDS - began)) s"
  began=$SECONDS
  nice -n 19 bash scripts/fuzz_smoke.sh
  echo "== fuzz smoke done in $((SECONDS - began)) s"
) < /dev/null > "$background_log" 2>&1 &
background=$!
set +m
trap 'kill -- -"$background" 2> /dev/null || true; summary' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --label-exclude package || status=$?
phase_done tests

if ! wait "$background"; then
  cat "$background_log"
  echo "The Release tree, its package or the fuzz smoke failed (log: $background_log)"
  exit 1
fi
grep '^== ' "$background_log"
phase_done "release, fuzz (after the tests)"

TIDEWELL_PACKAGE=$package ctest --test-dir "$build" --output-on-failure --label-regex package || status=$?
phase_done package
exit "$status"
