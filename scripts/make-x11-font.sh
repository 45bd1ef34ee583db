#!/usr/bin/env bash
# Regenerates the compiled-in bitmap font of the shells' X11 windows from DejaVu Sans Mono.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
c++ -O1 -o "$TMP/fontgen" "$ROOT/scripts/make-x11-font.cpp" $(pkg-config --cflags --libs freetype2)
"$TMP/fontgen" > "$ROOT/shells/common/X11FontData.h"
