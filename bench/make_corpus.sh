#!/usr/bin/env bash
# Builds the benchmark corpus in bench/corpus/ from a Debian package of 3840x2400 wallpapers,
# so every run measures the same pixels. Needs apt-get, dpkg-deb and ImageMagick's convert.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/corpus"
convert=/usr/bin/convert  # ImageMagick itself, not a wrapper earlier on PATH
mkdir -p "$corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# As root, apt-get warns that it downloads unsandboxed; the file is the same.
(cd "$work" && apt-get download ukui-wallpapers >/dev/null)
dpkg-deb -x "$work"/ukui-wallpapers_*.deb "$work/pkg"
backgrounds="$work/pkg/usr/share/backgrounds"

# A detailed photograph and a large PNG with alpha, both 3840x2400.
cp "$backgrounds/rhythm.jpg" "$corpus/photo.jpg"
cp "$backgrounds/focal-ubuntukylin.png" "$corpus/photo.png"

"$convert" "$corpus/photo.png" -depth 16 "PNG64:$corpus/photo16.png"
"$convert" "$corpus/photo.jpg" -colorspace Gray -quality 92 "$corpus/grey.jpg"
"$convert" "$corpus/photo.jpg" -quality 90 "$corpus/photo.webp"
"$convert" "$corpus/photo.jpg" -compress lzw "$corpus/photo.tif"
"$convert" "$corpus/photo.jpg" "$corpus/photo.gif"
"$convert" "$corpus/photo.jpg" "$corpus/photo.exr"

for f in "$corpus"/*.*; do
  printf '%-12s %s\n' "$(basename "$f")" "$("$convert" "$f" -format '%wx%h %z-bit %[channels]' info: 2>/dev/null)"
done

# The job corpus for the throughput runs (engine_throughput.sh, peers.sh): 100 photo-sized JPEGs
# in jobs/jpeg/ and the package's PNGs in jobs/png/. Each JPEG starts from one of the twelve
# wallpapers, brought to 3840x2400, then varied by its number (mirror, shifted content,
# brightness and saturation, JPEG quality) so that no two files are the same picture and no
# encoder meets the same bytes twice. ImageMagick has no randomness here: the same version
# writes the same files.
jobs="$corpus/jobs"
rm -rf "$jobs"
mkdir -p "$jobs/jpeg" "$jobs/png"
sources=("$backgrounds"/*)
make_jpeg() {
  local i=$1 src=$2 flop=()
  ((i % 2)) && flop=(-flop)
  "$convert" "$src" -background white -flatten -resize '3840x2400^' -gravity center \
    -extent 3840x2400 "${flop[@]}" -roll "+$((i * 173 % 3840))+$((i * 97 % 2400))" \
    -modulate "$((95 + i % 11)),$((90 + i * 7 % 21))" -sampling-factor 4:2:0 \
    -quality "$((80 + i * 3 % 16))" -strip "$(printf '%s/jpeg/photo%03d.jpg' "$jobs" "$i")"
}
export -f make_jpeg
export convert jobs
for ((i = 0; i < 100; i++)); do
  printf '%d\0%s\0' "$i" "${sources[i % ${#sources[@]}]}"
done | xargs -0 -n 2 -P "${CORPUS_JOBS:-4}" bash -c 'make_jpeg "$@"' _
cp "$backgrounds"/*.png "$jobs/png/"
# A small file that throughput.py drops first, to see that an engine has started.
"$convert" "$backgrounds/rhythm.jpg" -resize 64x40 -quality 80 -strip "$jobs/warm_up.jpg"
echo "jobs: $(ls "$jobs/jpeg" | wc -l) JPEGs, $(ls "$jobs/png" | wc -l) PNGs in $jobs"
