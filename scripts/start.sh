#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
if [ -x "$BUILD_DIR/src/tellora" ]; then
  exec "$BUILD_DIR/src/tellora" "$@"
fi
# The native desktop shell is not part of this build yet: show the interface
# document in the system's browser instead.
page="file://$PWD/frontend/index.html"
echo "The native Tellora program is not built yet; opening the interface document in a browser: $page"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec chromium --no-first-run "$page"
fi
echo "No display is available to show it. Open $page in a browser." >&2
exit 1
