#!/usr/bin/env bash
# Builds the program (Release) and starts it. Needs a desktop session (an X display, or
# Wayland with XWayland). A second start brings the running window forward.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
build=${BUILD_DIR:-build/release}
# Configured once, when the folder is new (or its last configure did not finish). After that
# the build configures again by itself whenever a CMake file changes.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWELL_TESTS=OFF
fi
cmake --build "$build" --target tidewell -j "${JOBS:-4}"
exec "$build/app/shell/tidewell" "$@"
