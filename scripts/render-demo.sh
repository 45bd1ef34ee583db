#!/usr/bin/env bash
# The main job: render the first program ("Saw Voice") of the installed "Velmora Bass" bank
# through the installed engine with the headless host (tools/mervane-host), playing a short
# A minor bass line, into ./velmora-demo.wav, and print the host's statistics.
# When the Tessivo plug-in is installed (~/.vst3/Tessivo.vst3), the same sound is also played
# through the plug-in with the test host vst3host: Tessivo starts on its own default bank,
# "Velmora Effect", whose first program ("Input Thru") passes its input through, so the demo
# is fed into it as audio and comes out as ./velmora-demo-tessivo.wav.
# When the Aurelith plug-in is installed (<resource folder>Components/Aurelith.component), the
# bass line is also played as notes through it with the test host auhost: Aurelith starts on
# "Velmora Bass", program 1, so it sounds like the first render; the result is
# ./velmora-demo-aurelith.wav.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
HOST="$BUILD/tools/mervane-host/mervane-host"
VST3HOST="$BUILD/tools/vst3host/vst3host"
AUHOST="$BUILD/tools/auhost/auhost"
OUT="$PWD/velmora-demo.wav"
if [ ! -x "$HOST" ]; then
  echo "render-demo: $HOST is not built yet; run scripts/build.sh release" >&2
  exit 1
fi
# A2 C3 E3 A3 E3 C3, half a second each, then A2 held for a second.
NOTES=()
t=0
for n in A2 C3 E3 A3 E3 C3; do
  NOTES+=(--note "$n@${t}ms:$((t + 450))ms,100")
  t=$((t + 500))
done
NOTES+=(--note "A2@${t}ms:$((t + 1000))ms,110")
echo "render-demo: \"Velmora Bass\" program 1 (\"Saw Voice\") through the installed engine"
"$HOST" --bank "Velmora Bass" --program 0 "${NOTES[@]}" --duration 4.5s -o "$OUT"
echo "render-demo: wrote $OUT"

PLUGIN="$HOME/.vst3/Tessivo.vst3"
if [ -d "$PLUGIN" ] && [ -x "$VST3HOST" ]; then
  OUT2="$PWD/velmora-demo-tessivo.wav"
  echo "render-demo: the same sound through the Tessivo plug-in (program \"Input Thru\")"
  "$VST3HOST" "$PLUGIN" --quiet --in "$OUT" --tail 0 --out "$OUT2"
  echo "render-demo: wrote $OUT2"
fi

if [ -n "${XDG_DATA_HOME:-}" ] && [ "${XDG_DATA_HOME#/}" != "$XDG_DATA_HOME" ]; then
  COMPONENTS="$XDG_DATA_HOME/Velmora/Components"
else
  COMPONENTS="$HOME/.local/share/Velmora/Components"
fi
UNIT="$COMPONENTS/Aurelith.component"
if [ -d "$UNIT" ] && [ -x "$AUHOST" ]; then
  OUT3="$PWD/velmora-demo-aurelith.wav"
  # The same bass line in the test hosts' note syntax: PITCH:VELOCITY:ON:OFF (seconds).
  AUNOTES=()
  t=0
  for n in A2 C3 E3 A3 E3 C3; do
    AUNOTES+=(--note "$n:100:$(printf '%d.%03d' $((t / 1000)) $((t % 1000))):$(printf '%d.%03d' $(((t + 450) / 1000)) $(((t + 450) % 1000)))")
    t=$((t + 500))
  done
  AUNOTES+=(--note "A2:110:3.000:4.000")
  echo "render-demo: the bass line through the Aurelith plug-in (\"Velmora Bass\", program 1)"
  "$AUHOST" "$UNIT" "${AUNOTES[@]}" --length 4.5 --out "$OUT3"
  echo "render-demo: wrote $OUT3"
fi
