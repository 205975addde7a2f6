#!/usr/bin/env bash
# Installs everything the build and the tests need, once. Safe to run again:
# apt only installs what is missing, npm only when the lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libbrotli-dev brotli nlohmann-json3-dev liburiparser-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix
  chromium poppler-utils fonts-liberation fonts-noto-core fonts-noto-color-emoji
  # the desktop shell: Qt 6 with its web engine and web channel; printing:
  # QtPdf for the print preview, libcups for the print job
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-pdf-dev libcups2-dev
  # end-to-end tests: a virtual display, a window manager, a session bus, X tools,
  # stand-ins for the notification daemon and the notification area (dbusmock, python3-dbus)
  xvfb xauth openbox dbus x11-utils xdotool python3-dbusmock python3-dbus
  # the Debian package (CPack's dependency scan: dpkg-shlibdeps)
  dpkg-dev
  # end-to-end print tests: a CUPS server of the test's own with a PDF printer
  cups-daemon cups-client cups-filters printer-driver-cups-pdf
)
# Node.js: any install that gives node and npm serves (Debian's, or a packaged newer one).
command -v node >/dev/null 2>&1 || APT_PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(npm)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages (playwright-core only drives Debian's chromium; it never downloads a browser).
stamp=node_modules/.lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
