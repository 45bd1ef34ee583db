#!/usr/bin/env bash
# Sets up, builds, installs the engine, the plug-ins and the data folder for the current
# user, then runs the system's main job: rendering a patch through the engine, and takes a
# picture of the editor on that patch (./velmora-editor.png).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" release
"$ROOT/scripts/install.sh"
"$ROOT/scripts/render-demo.sh"
# The editor on "Saw Voice", drawn headless through the installed engine and data folder.
"$ROOT/build/tools/guishot/guishot" --bank "Velmora Bass" --program 0 --png "$PWD/velmora-editor.png"
