#!/usr/bin/env bash
# Builds the program and starts it. It needs a graphical desktop (an X11 or
# Wayland session); arguments are passed on (e.g. --minimized).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target tellora
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Tellora needs a graphical desktop: no DISPLAY or WAYLAND_DISPLAY is set." >&2
  exit 1
fi
# The web engine refuses to run as root with its sandbox on.
if [ "$(id -u)" -eq 0 ] && [ -z "${QTWEBENGINE_DISABLE_SANDBOX+x}" ]; then
  echo "Running as root: starting the web engine without its sandbox (QTWEBENGINE_DISABLE_SANDBOX=1)." >&2
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec "$BUILD_DIR/src/tellora" "$@"
