#!/usr/bin/env bash
# Times our encoders against Debian's cwebp (package webp) and avifenc (libavif-bin) on the
# same files with the same settings, alternating the two in one run, and prints our time over
# theirs. Both sides start from the file, so both include decoding it.
#
#   bench/compare_cli.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build with -DTIDEWELL_BENCH=ON (default build/release); RUNS per side
# (default 5), alternating; the medians count. Run bench/make_corpus.sh first.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build/release"}
runs=${2:-5}
ours="$build/bench/encode_file"
corpus="$here/corpus"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for tool in cwebp avifenc "$ours"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

# One timed run of "$@": "WALL CPU" in seconds, CPU being user + system over all threads.
# CPU time is steadier on a busy machine and counts the work done; wall time is what a user
# waits for.
time_once() {
  /usr/bin/time -f '%e %U %S' -o "$out/time" "$@" >/dev/null 2>&1
  awk '{print $1, $2 + $3}' "$out/time"
}

median_ms() {
  printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {printf "%d", a[int((NR + 1) / 2)] * 1000}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

compare() {
  local name=$1 ours_out=$2 theirs_out=$3
  shift 3
  local split
  for ((split = 1; split <= $#; split++)); do [ "${!split}" = "--" ] && break; done
  local ours_cmd=("${@:1:split-1}") theirs_cmd=("${@:split+1}")
  local ow=() oc=() tw=() tc=() wall cpu
  # Alternate the two so that a change in the machine's load hits both alike.
  for ((i = 0; i < runs; i++)); do
    read -r wall cpu < <(time_once "${ours_cmd[@]}")
    ow+=("$wall") oc+=("$cpu")
    read -r wall cpu < <(time_once "${theirs_cmd[@]}")
    tw+=("$wall") tc+=("$cpu")
  done
  local a b c d
  a=$(median_ms "${ow[@]}") b=$(median_ms "${oc[@]}") c=$(median_ms "${tw[@]}") d=$(median_ms "${tc[@]}")
  printf '%-20s ours %5d ms (cpu %5d) %7d B | theirs %5d ms (cpu %5d) %7d B | ratio %s (cpu %s)\n' \
    "$name" "$a" "$b" "$(stat -c %s "$ours_out")" "$c" "$d" "$(stat -c %s "$theirs_out")" \
    "$(ratio "$a" "$c")" "$(ratio "$b" "$d")"
}

# libwebp's default configuration at quality 80 (cwebp's defaults: method 4, alpha quality
# 100, one thread, no metadata).
for input in photo.jpg photo.png grey.jpg photo16.png; do
  compare "webp q80 $input" "$out/ours.webp" "$out/theirs.webp" \
    "$ours" "$corpus/$input" "$out/ours.webp" webp 80 -- \
    cwebp -quiet -q 80 -metadata none "$corpus/$input" -o "$out/theirs.webp"
done

# libaom at speed 6, the same quantizers, threads and tiling, 8-bit 4:2:0, full range, no
# metadata.
read -r colour alpha threads < <("$ours" --avif-settings 70)
for input in photo.jpg photo.png; do
  compare "avif q70 $input" "$out/ours.avif" "$out/theirs.avif" \
    "$ours" "$corpus/$input" "$out/ours.avif" avif 70 -- \
    avifenc -c aom -s 6 -j "$threads" --autotiling --min "$colour" --max "$colour" \
    --minalpha "$alpha" --maxalpha "$alpha" -d 8 -y 420 -r full \
    --ignore-exif --ignore-xmp --ignore-icc "$corpus/$input" "$out/theirs.avif"
done
