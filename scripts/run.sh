#!/usr/bin/env bash
# Sets up, builds, installs the engine, the plug-ins and the data folder for the current
# user, then runs the system's main job: rendering a patch through the engine.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" release
"$ROOT/scripts/install.sh"
"$ROOT/scripts/render-demo.sh"
