#!/usr/bin/env bash
# The main job: render the demo patch through the installed engine (or, once it exists,
# through the installed plug-in) and print what came out.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
if [ -x "$BUILD/tools/smoke/mervane-smoke" ]; then
  "$BUILD/tools/smoke/mervane-smoke"
else
  echo "render-demo: nothing to render yet" >&2
  exit 1
fi
