#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the project needs.
# Idempotent and quiet when everything is present. Needs root (or sudo) only when installing.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config python3 ccache lld
  clang libclang-rt-14-dev            # fuzz targets and sanitizer build
  googletest libgtest-dev libbenchmark-dev
  zlib1g-dev liblodepng-dev libfftw3-dev
  libfreetype-dev fonts-dejavu-core   # the default skin's fonts, drawn at build time
  dpf-source                          # VST 3 binary interface headers ("travesty")
  libx11-dev libcurl4-openssl-dev
  libxtst-dev libxcomposite-dev xvfb x11-utils   # the editor's X11 tests and screenshots
  unzip                               # the window tests unpack the built skin archive
  libdbus-1-dev dbus-daemon           # the desktop file chooser (XDG portal) and its tests' private bus
  ardour                              # a real VST 3 host for the plug-in test, run headless
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
