#!/usr/bin/env bash
# Installs what the release build made for the current user: the engine library into the
# resource folder, the data folder, and the plug-in bundles (each only once it exists).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
if [ -n "${XDG_DATA_HOME:-}" ] && [ "${XDG_DATA_HOME#/}" != "$XDG_DATA_HOME" ]; then
  RES="$XDG_DATA_HOME/Velmora"
else
  RES="$HOME/.local/share/Velmora"
fi
DATA="$RES/Aurelith"
mkdir -p "$DATA/Patches" "$DATA/Skins" "$DATA/Presets" "$DATA/Waveforms"
if [ -f "$BUILD/Mervane.framework/Mervane" ]; then
  mkdir -p "$DATA/Mervane.framework"
  install -m 0755 "$BUILD/Mervane.framework/Mervane" "$DATA/Mervane.framework/Mervane.new"
  # The digest beside the library: the shells and tools check the library against it before
  # loading it, so a library damaged after installing is refused instead of killing the host.
  (cd "$DATA/Mervane.framework" && sha256sum Mervane.new | sed 's/ Mervane\.new$/ Mervane/' > Mervane.sha256.new)
  mv -f "$DATA/Mervane.framework/Mervane.new" "$DATA/Mervane.framework/Mervane"
  mv -f "$DATA/Mervane.framework/Mervane.sha256.new" "$DATA/Mervane.framework/Mervane.sha256"
  echo "install: engine -> $DATA/Mervane.framework/Mervane"
fi
if [ -d "$BUILD/data" ]; then
  cp -R "$BUILD/data/." "$DATA/"
  echo "install: data folder -> $DATA"
fi
if [ -d "$BUILD/Tessivo.vst3" ]; then
  mkdir -p "$HOME/.vst3"
  rm -rf "$HOME/.vst3/Tessivo.vst3"
  cp -R "$BUILD/Tessivo.vst3" "$HOME/.vst3/"
  echo "install: VST 3 plug-in -> $HOME/.vst3/Tessivo.vst3"
fi
if [ -d "$BUILD/Aurelith.component" ]; then
  # No Linux host loads Audio Units; the unit lies with the product for our own test host.
  mkdir -p "$RES/Components"
  rm -rf "$RES/Components/Aurelith.component"
  cp -R "$BUILD/Aurelith.component" "$RES/Components/"
  echo "install: Audio Unit plug-in -> $RES/Components/Aurelith.component"
fi
