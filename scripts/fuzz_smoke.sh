#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 and runs each once over the committed fixtures, so a
# fuzzer that stops building or crashes on a known file is noticed. Long runs are by hand:
#   build/fuzz/fuzz/<name> -max_total_time=60 <corpus folder>
set -euo pipefail
cd "$(dirname "$0")/.."

build=${FUZZ_BUILD_DIR:-build/fuzz}
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DTIDEWELL_FUZZ=ON -DTIDEWELL_TESTS=OFF -DTIDEWELL_WERROR=ON \
  -DTIDEWELL_UNITY=ON
cmake --build "$build" -j4

images=(tests/fixtures/formats tests/fixtures/probe tests/fixtures/decode)
count=0
for fuzzer in "$build"/fuzz/*_fuzzer; do
  case "$(basename "$fuzzer")" in
    task_toml_fuzzer) seeds=(tests/fixtures/fuzz/toml) ;;
    script_fuzzer) seeds=(tests/fixtures/fuzz/script) ;;
    update_manifest_fuzzer) seeds=(tests/fixtures/fuzz/manifest) ;;
    minisign_fuzzer) seeds=(tests/fixtures/fuzz/minisign) ;;
    handover_fuzzer) seeds=(tests/fixtures/fuzz/handover) ;;
    lua_pattern_fuzzer) seeds=(tests/fixtures/fuzz/pattern) ;;
    avif_result_fuzzer) seeds=(tests/fixtures/encode) ;;
    *) seeds=("${images[@]}") ;;
  esac
  "$fuzzer" -runs=0 "${seeds[@]}" > "$build/$(basename "$fuzzer").log" 2>&1 ||
    { cat "$build/$(basename "$fuzzer").log"; echo "fuzz smoke failed: $fuzzer"; exit 1; }
  count=$((count + 1))
done
echo "fuzz smoke: $count fuzzers ran over the fixtures"
