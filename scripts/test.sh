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
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTIDEWELL_SANITIZE=ON -DTIDEWELL_TEST_HOOKS=ON -DTIDEWELL_WERROR=ON
cmake --build "$build"
phase_done build

# The Release tree builds too, every target with warnings as errors, and the Debian package is
# made from it. Its tests are the Debug tree's again and are not run; the Debug tree's tests
# check the package (TIDEWELL_PACKAGE).
release=${RELEASE_DIR:-build/release}
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_TESTS=ON -DTIDEWELL_WERROR=ON
cmake --build "$release"
cmake --build "$release" --target package
version=$(sed -n 's/^project(tidewell VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
TIDEWELL_PACKAGE=$(cd "$release" && pwd)/tidewell_${version}_$(dpkg --print-architecture).deb
export TIDEWELL_PACKAGE
phase_done release

# The fuzzers must keep building and must pass over the committed fixtures.
bash scripts/fuzz_smoke.sh
phase_done "fuzz smoke"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
phase_done tests
