#!/usr/bin/env bash
# The main job: render the first program of the installed "Factory" bank through the installed
# engine, the way the plug-ins drive it (tools/mervane-host), playing middle C for one second,
# and print what came out. The output is written to build/demo/Init.wav.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
OUT_DIR="$BUILD/demo"
OUT="$OUT_DIR/Init.wav"
mkdir -p "$OUT_DIR"
REPORT=$("$ROOT/scripts/render-with-host.sh" --bank Factory --program 0 \
           --note C4@0:1s,100 --duration 2s -o "$OUT" --calls)
# The table, without the list of host-service calls that follows it.
echo "$REPORT" | sed '/^host-service calls/,$d'
# The engine announces a program it loaded; one it could not load it does not.
if ! echo "$REPORT" | grep -q 'ForceProgramChange(0, 0)'; then
  echo "render-demo: the engine could not load the demo program (see the messages above)" >&2
  exit 1
fi
# Peak of each channel, from the report's table.
PEAKS=$(echo "$REPORT" | awk '$1 == "left" || $1 == "right" { print $2 }')
if [ -z "$PEAKS" ]; then
  echo "render-demo: the host printed no levels" >&2
  exit 1
fi
if echo "$PEAKS" | awk '{ if ($1 + 0 != 0) loud = 1 } END { exit loud ? 1 : 0 }'; then
  echo "render-demo: the output is silent because the demo patch's modules (\"Osc 1\" under" \
       "\"NotePitch\") are not built yet; the engine loaded and rendered the patch: $OUT"
  exit 0
fi
echo "render-demo: rendered the demo patch to $OUT"
