#!/usr/bin/env bash
# Usage: check_package.sh [PACKAGE]
# Checks the Debian package that scripts/test.sh builds (PACKAGE, or TIDEWELL_PACKAGE): lintian
# finds no error, the AppStream metainfo validates, the package holds what an installation
# needs, leaves the user's data alone on removal and gives one version everywhere.
set -euo pipefail
deb=${1:-${TIDEWELL_PACKAGE:-}}
if [ -z "$deb" ]; then
  echo "SKIP: no package to check: TIDEWELL_PACKAGE names one (scripts/test.sh builds it)"; exit 77
fi
[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }
for tool in lintian appstreamcli dpkg-deb desktop-file-validate readelf nm strings; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/deps.sh)"; exit 1; }
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# lintian prints errors as "E: ..."; warnings are shown but do not fail.
lint=$(lintian --fail-on none "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$lint" ] || printf '%s\n' "$lint"
grep -q '^E: ' <<<"$lint" && fail "lintian reports errors"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root/files"
dpkg-deb -e "$deb" "$root/control"

metainfo=$root/files/usr/share/metainfo/org.tidewell.app.metainfo.xml
if [ -f "$metainfo" ]; then
  appstreamcli validate --no-net "$metainfo" || fail "the metainfo does not validate"
else
  fail "no metainfo at usr/share/metainfo/org.tidewell.app.metainfo.xml"
fi

for file in usr/bin/tidewell usr/share/applications/tidewell.desktop \
            usr/share/doc/tidewell/copyright usr/share/doc/tidewell/changelog.gz \
            usr/share/man/man1/tidewell.1.gz usr/share/tidewell/installed; do
  [ -f "$root/files/$file" ] || fail "the package holds no $file"
done
[ -x "$root/files/usr/bin/tidewell" ] || fail "usr/bin/tidewell is not executable"
for size in 16 24 32 48 64 128 256; do
  icon=usr/share/icons/hicolor/${size}x${size}/apps/tidewell.png
  [ -f "$root/files/$icon" ] || { fail "the package holds no $icon"; continue; }
  file "$root/files/$icon" | grep -q "PNG image data, $size x $size," || fail "$icon is not $size x $size"
done
icon=$(sed -n 's/^Icon=//p' "$root/files/usr/share/applications/tidewell.desktop")
[ "$icon" = tidewell ] || fail "the menu entry's icon is '$icon', not the installed tidewell"

# The menu entry validates without a word: no error, no warning, no hint.
entry_check=$(desktop-file-validate "$root/files/usr/share/applications/tidewell.desktop" 2>&1 || true)
[ -z "$entry_check" ] || fail "desktop-file-validate: $entry_check"

# Built as Debian builds its packages: fortified calls, a stack protector, and relocations bound
# at start and then read-only; and no path of the machine that built it (the source folder the
# package was built from, whose panics name their source files) stays in the program.
program=$root/files/usr/bin/tidewell
dynamic=$(readelf -d "$program")
grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "the program is not linked with -z now"
readelf -lW "$program" | grep -q GNU_RELRO || fail "the program is not linked with -z relro"
symbols=$(nm -D --undefined-only "$program")
grep -Eq ' __[a-z_]+_chk(@|$)' <<<"$symbols" || fail "the program calls no fortified function (_FORTIFY_SOURCE)"
grep -q ' __stack_chk_fail' <<<"$symbols" || fail "the program has no stack protector"
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_paths=$(strings -a "$program" | grep -cF "$source_dir" || true)
[ "$build_paths" -eq 0 ] || fail "the program holds $build_paths paths of the build tree ($source_dir), first: $(strings -a "$program" | grep -F "$source_dir" | head -3 | tr '\n' ' ')"

# The manual page says what the program takes and what it keeps.
manual=$(zcat "$root/files/usr/share/man/man1/tidewell.1.gz")
for word in '.SH OPTIONS' 'background' 'desktop.toml' 'autostart/tidewell.desktop' 'KESTRANE_DATA_DIR'; do
  grep -qF -- "$word" <<<"$manual" || fail "the manual page says nothing of $word"
done

# No maintainer script: installing and removing the package touch nothing but its own files, so
# the user's data folder stays where it is.
scripts=$(ls "$root/control" | grep -v -x -e control -e md5sums || true)
[ -z "$scripts" ] || fail "the package runs maintainer scripts: $scripts"

# The libraries come from dpkg-shlibdeps, WebKit among them.
depends=$(sed -n 's/^Depends: //p' "$root/control/control")
grep -q 'libwebkit2gtk-4.1-0' <<<"$depends" || fail "the dependencies miss WebKitGTK: $depends"

version=$(sed -n 's/^Version: //p' "$root/control/control")
changelog=$(zcat "$root/files/usr/share/doc/tidewell/changelog.gz" | sed -n '1s/^tidewell (\([^)]*\)).*/\1/p')
release=$(grep -o '<release version="[^"]*"' "$metainfo" 2>/dev/null | head -1 | cut -d'"' -f2)
[ "$changelog" = "$version" ] || fail "the change log's newest version is '$changelog', the package's $version"
[ "$release" = "$version" ] || fail "the metainfo's newest release is '$release', the package's $version"
case "$(basename "$deb")" in
  "tidewell_${version}_$(dpkg --print-architecture).deb") ;;
  *) fail "the package file is named $(basename "$deb")" ;;
esac

[ "$failures" -eq 0 ] || exit 1
echo "package $deb checked"
