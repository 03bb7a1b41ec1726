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

for f in "$corpus"/*; do
  printf '%-12s %s\n' "$(basename "$f")" "$("$convert" "$f" -format '%wx%h %z-bit %[channels]' info: 2>/dev/null)"
done
