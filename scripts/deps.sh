#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  # The linker of the Debug, sanitizer and fuzz builds: their test programs link in seconds.
  mold
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libicu-dev libtomlplusplus-dev nlohmann-json3-dev libsqlite3-dev
  liblua5.4-dev
  # The script tests compile a locale that collates by language (localedef) from its sources.
  locales
  libnotify-dev dbus-daemon
  libjpeg62-turbo-dev libspng-dev libgif-dev libwebp-dev libtiff-dev libopenexr-dev libqoi-dev
  libavif-dev libaom-dev
  libbrotli-dev libsodium-dev
  clang-16 libclang-rt-16-dev
  libcurl4-openssl-dev
  libsecret-1-dev
  libcpp-httplib-dev
  # The keyring tests: gnome-keyring as the Secret Service, and gcr's prompter, which shows its
  # password prompts.
  gnome-keyring gcr
  openssl
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  # The desktop tests: a virtual display, a window manager and tools to drive and look at it.
  xvfb xauth openbox xdotool x11-utils imagemagick xclip
  # The tray tests: an XEmbed tray, and a StatusNotifierWatcher of their own (Python GLib).
  trayer python3 python3-gi gir1.2-glib-2.0 libglib2.0-bin
  # The page tests: a test HTTP server, the browser playwright-core drives, and the fonts that
  # render the pages' Chinese text; flock holds the engine lock as another process, sqlite3
  # writes history rows as another writer.
  chromium fonts-noto-cjk util-linux sqlite3
  # The Debian package: CPack makes it with dpkg-deb and dpkg-shlibdeps (dpkg-dev); its checks
  # lint it, validate its AppStream metainfo and menu entry and look at its icons; binutils reads
  # the program's hardening.
  dpkg-dev lintian appstream file desktop-file-utils binutils
  # The network-folder tests: bindfs shows a folder again through FUSE, whose other writers
  # raise no inotify event, as a share written by another machine.
  bindfs
)

# The pages are built with node and npm. A machine that already has them (a newer Node than
# Debian's) keeps its own; elsewhere Debian's serve, and the page tools run on either.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
