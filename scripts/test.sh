#!/usr/bin/env bash
# Installs what the build needs, builds a Debug build with AddressSanitizer and
# UndefinedBehaviorSanitizer and a Release build with its Debian package, and runs every test.
# Prints how long each phase took, in wall time and in CPU time.
set -euo pipefail
cd "$(dirname "$0")/.."

ticks_per_second=$(getconf CLK_TCK)
# The CPU time, in ticks, of every process the calling (sub)shell has waited for, and of theirs.
children_cpu() {
  local stat fields
  read -r stat < "/proc/$BASHPID/stat"
  # After the command's name in parentheses, the state is field 3; cutime and cstime are 16, 17.
  read -r -a fields <<< "${stat##*) }"
  echo $((fields[13] + fields[14]))
}

# Runs a command as a phase: prints a line with the phase's wall time and the CPU time of all
# the processes it ran, to standard output and to the file $2. Leaves the command's exit status
# in last_status; the errexit of this script holds inside the command.
phase() {
  local name=$1 lines=$2 start=$SECONDS cpu_file cpu line
  shift 2
  cpu_file=$(mktemp)
  set +e
  (
    set -e
    trap 'children_cpu > "$cpu_file"' EXIT
    "$@"
  )
  last_status=$?
  set -e
  cpu=$((($(cat "$cpu_file") + ticks_per_second / 2) / ticks_per_second))
  rm -f "$cpu_file"
  line=$(printf '%-28s %5d s wall %6d s CPU' "$name" $((SECONDS - start)) "$cpu")
  echo "== $line"
  echo "$line" >> "$lines"
}

phase_lines=$(mktemp)
summary() {
  echo "== phase times ($(nproc) CPUs; load average now: $(cut -d' ' -f1-3 /proc/loadavg))"
  sed 's/^/   /' "$phase_lines"
  awk '{ cpu += $(NF - 2) } END { printf "   %-28s %5d s wall %6d s CPU\n", "total", '"$SECONDS"', cpu }' \
    "$phase_lines"
}
finish() {
  summary
  rm -f "$phase_lines"
}
trap finish EXIT

phase packages "$phase_lines" bash scripts/deps.sh
[ "$last_status" -eq 0 ] || exit "$last_status"

build=${BUILD_DIR:-build/debug-asan}
build_debug() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_SANITIZE=ON -DTIDEWELL_TEST_HOOKS=ON -DTIDEWELL_WERROR=ON -DTIDEWELL_PCH=ON \
    -DTIDEWELL_UNITY=ON
  cmake --build "$build"
}
phase "Debug build" "$phase_lines" build_debug
[ "$last_status" -eq 0 ] || exit "$last_status"

# The Release tree builds the program, its libraries and the Debian package, with warnings as
# errors and without precompiled headers, so it shows that each library file includes what it
# uses (the Debug tree shows it for the tests, which use none). Its copy of the tests is not
# built: they are the Debug tree's again. The fuzzers must keep building and pass over the
# committed fixtures. Both build at the lowest priority while the Debug tree's tests run: the
# tests spend much of their time waiting for windows, servers and folders, and the builds take
# up that slack. The tests that check the package (labelled "package") run once it is made.
release=${RELEASE_DIR:-build/release}
version=$(sed -n 's/^project(tidewell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package=$(mkdir -p "$release" && cd "$release" && pwd)/tidewell_${version}_$(dpkg --print-architecture).deb
background_log=$(cd "$build" && pwd)/background-builds.log
background_lines=$(cd "$build" && pwd)/background-phases.txt
rm -f "$background_lines"
build_release() {
  nice -n 19 cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_TESTS=OFF -DTIDEWELL_WERROR=ON
  nice -n 19 cmake --build "$release"
  nice -n 19 cmake --build "$release" --target package
}
# A process group of their own, so that an end of this script ends them, whatever they run.
set -m
(
  phase "  Release tree and package" "$background_lines" build_release
  [ "$last_status" -eq 0 ] || exit "$last_status"
  phase "  fuzzers built and run" "$background_lines" nice -n 19 bash scripts/fuzz_smoke.sh
  exit "$last_status"
) < /dev/null > "$background_log" 2>&1 &
background=$!
set +m
trap 'kill -- -"$background" 2> /dev/null || true; finish' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
phase tests "$phase_lines" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --label-exclude package
status=$last_status

# The wait has wall time only: the background builds' CPU time is on their own lines.
wait_start=$SECONDS
background_status=0
wait "$background" || background_status=$?
line=$(printf '%-28s %5d s wall %6s s CPU' "Release, fuzzers (wait)" $((SECONDS - wait_start)) -)
echo "== $line"
echo "$line" >> "$phase_lines"
if [ "$background_status" -ne 0 ]; then
  cat "$background_log"
  echo "The Release tree, its package or the fuzz smoke failed (log: $background_log)"
  exit 1
fi
cat "$background_lines" | tee -a "$phase_lines" | sed 's/^/== /'

phase "package tests" "$phase_lines" \
  env TIDEWELL_PACKAGE="$package" ctest --test-dir "$build" --output-on-failure --label-regex package
[ "$last_status" -eq 0 ] || status=$last_status
exit "$status"
