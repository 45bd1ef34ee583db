#!/bin/sh
# Tessivo in a real host: Ardour 7 (Debian package "ardour") without a display, through its Lua
# session runner ardour7-lua and the Dummy audio backend, on the stand-in engine library.
#
#   1. A new session at 48 kHz: a MIDI track whose note generator plays A4 from 0.1 s to 0.6 s
#      into Tessivo; Tessivo's "Level" (the engine's parameter 0) set to 0.8; one second
#      exported as a 32-bit float WAV; the session saved.
#   2. The saved session loaded again and exported again.
#
# Both renders must hold 440 Hz at level 0.8 for exactly 0.5 s and be the same audio sample for
# sample (from their first sounding frame on: Ardour itself sometimes places a whole export a
# few frames apart); on the reload the plug-in must have handed its saved state to the engine.
#
# Usage: ardour_render.sh BUNDLE_DIR ENGINE_LIBRARY [KEEP_DIR]
#   BUNDLE_DIR      the Tessivo.vst3 folder
#   ENGINE_LIBRARY  the stand-in engine library (installed as the plug-in's engine)
#   KEEP_DIR        when given, the work folder is left there for a look afterwards
# Exit status: 0 passed, 1 a wrong result or Ardour failed, 2 Ardour could not open its session
# (tried twice), 77 Ardour or python3 is not installed.
set -eu
BUNDLE=$(readlink -f "$1")
ENGINE=$(readlink -f "$2")
KEEP=${3:-}
command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found (Debian package ardour)" >&2; exit 77; }
command -v python3 >/dev/null || { echo "python3 not found" >&2; exit 77; }
[ -f "$BUNDLE/Contents/x86_64-linux/Tessivo.so" ] || { echo "no Tessivo bundle at $BUNDLE" >&2; exit 1; }

if [ -n "$KEEP" ]; then
  WORK=$(readlink -f "$KEEP"); rm -rf "$WORK"; mkdir -p "$WORK"
else
  WORK=$(mktemp -d); trap 'rm -rf "$WORK"' EXIT
fi
START=$(date +%s)
# Everything Ardour and the plug-in read or write stays in the work folder.
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/home/.config" \
       XDG_CACHE_HOME="$WORK/home/.cache" TESSIVO_FAKE_LOG="$WORK/engine.log"
DATA="$XDG_DATA_HOME/Velmora/Aurelith"
mkdir -p "$HOME/.config/ardour7/scripts" "$HOME/.config/ardour7/export" "$DATA/Mervane.framework" \
         "$DATA/Patches/Velmora Effect" "$DATA/Patches/Drums" "$WORK/vst3" "$WORK/out1" "$WORK/out2"
cp "$ENGINE" "$DATA/Mervane.framework/Mervane"
chmod 0755 "$DATA/Mervane.framework/Mervane"
# A copy that keeps its time stamps, older than the scan cache made below.
cp -Rp "$BUNDLE" "$WORK/vst3/Tessivo.vst3"

# 1. Index the bundle (the Lua runner only reads the scan cache; the scanner exits 0 even when
#    it fails, so its output is what counts).
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$WORK/vst3/Tessivo.vst3" \
  >"$WORK/scan.log" 2>&1 || true
grep -q 'Found Plugin: Velmora Tessivo' "$WORK/scan.log" || { cat "$WORK/scan.log" >&2; echo "scan failed" >&2; exit 1; }

# 2. The note generator: a Lua DSP processor keyed to the transport sample.
cat >"$HOME/.config/ardour7/scripts/tessivo_notegen.lua" <<'EOF'
ardour { ["type"] = "dsp", name = "TessivoNoteGen", category = "Utility", license = "MIT", author = "tests",
         description = [[A4 from 0.1 s to 0.6 s]] }
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, } end
local ev = {}
function dsp_init (rate)
  table.insert (ev, { t = math.floor (0.1 * rate), d = { 0x90, 69, 100 } })
  table.insert (ev, { t = math.floor (0.6 * rate), d = { 0x80, 69, 0 } })
end
function dsp_run (_, _, n_samples)
  if not Session:transport_rolling () then return end
  local pos, m = Session:transport_sample (), 1
  for _, e in ipairs (ev) do
    if e.t >= pos and e.t < pos + n_samples then midiout[m] = { time = e.t - pos + 1, data = e.d }; m = m + 1 end
  end
end
EOF
# 3. Export preset: 32-bit float WAV at the session rate.
cat >"$HOME/.config/ardour7/export/tessivo-float.preset" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="6f1f4c0e-3a51-4f8e-9d6a-0b5e2a7c1d11" name="Tessivo float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename><Folder relative="1" path="export"/><Field name="timespan" enabled="1"/></ExportFilename>
</ExportPreset>
EOF
# 4. The two session scripts. Each prints STARTED once its session is open, RESULT once the
#    export is done and DONE after closing the session; the first saves its session (SAVED)
#    before it exports.
cat >"$WORK/create.lua" <<'EOF'
local vst3, session, out = arg[1], arg[2], arg[3]
ARDOUR.config():set_plugin_path_vst3 (vst3)
assert (create_session (session, "tessivo", 48000), "create_session failed")
print ("STARTED")
local pi = ARDOUR.LuaAPI.new_plugin_info ("Velmora Tessivo", ARDOUR.PluginType.VST3)
assert (not pi:isnil (), "Tessivo not found")
local tr = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
  ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), false, pi, nil, nil, 1, "tessivo",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local gen = ARDOUR.LuaAPI.new_luaproc (Session, "TessivoNoteGen")
assert (not gen:isnil () and tr:add_processor_by_index (gen, 0, nil, true) == 0, "note generator")
local tessivo = tr:nth_plugin (1)
assert (tessivo:to_insert ():plugin (0):parameter_label (0) == "Level", "first parameter is not Level")
assert (ARDOUR.LuaAPI.set_processor_param (tessivo, 0, 0.8), "Level")
-- The engine (rolling idle cycles) takes the new value before the session is saved.
ARDOUR.LuaAPI.usleep (200000)
assert (Session:save_state ("", false, false, false, false, false) == 0, "save failed")
print ("SAVED")
tessivo:to_insert ():clear_stats ()
local ex = Session:simple_export ()
ex:set_name ("render"); ex:set_folder (out); ex:set_range (0, 48000)
assert (ex:set_preset ("6f1f4c0e-3a51-4f8e-9d6a-0b5e2a7c1d11"), "export preset")
assert (ex:run_export (), "export failed")
local ok, st = tessivo:to_insert ():get_stats (0, 0, 0, 0)
if ok then
  print (string.format ("Tessivo in Ardour: %.1f us on average, %d us at most per cycle of %d frames",
                        st[3], st[2], Session:get_block_size ()))
end
print ("RESULT")
close_session ()
print ("DONE")
EOF
cat >"$WORK/reload.lua" <<'EOF'
local vst3, session, out = arg[1], arg[2], arg[3]
ARDOUR.config():set_plugin_path_vst3 (vst3)
assert (load_session (session, "tessivo"), "load_session failed")
print ("STARTED")
local ex = Session:simple_export ()
ex:set_name ("render"); ex:set_folder (out); ex:set_range (0, 48000)
assert (ex:set_preset ("6f1f4c0e-3a51-4f8e-9d6a-0b5e2a7c1d11"), "export preset")
assert (ex:run_export (), "export failed")
print ("RESULT")
close_session ()
print ("DONE")
EOF

# Runs one session script. A run in which Ardour never got its session open is tried once
# more. Ardour 7.3 itself sometimes corrupts its heap when an export finishes (in its own code
# that ends the export, seen with sessions that hold no VST 3 plug-in at all, more often on a
# busy machine) and dies there or while closing the session. Such a death is reported, not held
# against the plug-in: the export it leaves is judged below like any other, and an export that
# is not complete fails the test.
run() {  # run NAME SCRIPT OUTDIR [MUST_PRINT]
  for try in 1 2; do
    status=0
    timeout 300 ardour7-lua "$WORK/$2" "$WORK/vst3" "$WORK/session" "$WORK/$3" >"$WORK/$1.log" 2>&1 || status=$?
    if grep -q '^STARTED' "$WORK/$1.log"; then
      if [ -n "${4:-}" ] && ! grep -q "^$4" "$WORK/$1.log"; then
        grep -aE 'Error|error|Fatal|assert' "$WORK/$1.log" >&2 || tail -20 "$WORK/$1.log" >&2
        echo "$1: Ardour failed before $4 (status $status)" >&2
        exit 1
      fi
      if ! grep -q '^DONE' "$WORK/$1.log"; then
        if grep -q '^RESULT' "$WORK/$1.log"; then when="closing its session"; else when="ending its export"; fi
        echo "$1: Ardour died while $when (status $status: $(grep -aE 'corruption|free\(\)|munmap|Segmentation|Aborted' "$WORK/$1.log" | head -1))" >&2
      fi
      return 0
    fi
    echo "$1: Ardour did not open its session (status $status, try $try)" >&2
    tail -5 "$WORK/$1.log" >&2
  done
  exit 2
}
run create create.lua out1 SAVED
grep -a '^Tessivo in Ardour' "$WORK/create.log" || true
run reload reload.lua out2

# 5. The sound, and what the engine was asked on the reload.
python3 - "$WORK/out1/render.wav" "$WORK/out2/render.wav" "$WORK/engine.log" <<'EOF'
import math, struct, sys

def read_wav(path):
    try:
        d = open(path, 'rb').read()
    except OSError:
        sys.exit('%s: no export' % path)
    if d[:4] != b'RIFF' or d[8:12] != b'WAVE':
        sys.exit('%s: not a WAV file' % path)
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(d):
        cid, n = d[pos:pos + 4], struct.unpack('<I', d[pos + 4:pos + 8])[0]
        if cid == b'fmt ': fmt = d[pos + 8:pos + 8 + n]
        if cid == b'data': data = d[pos + 8:pos + 8 + n]
        pos += 8 + n + (n & 1)
    if fmt is None or data is None or d[4:8] != struct.pack('<I', len(d) - 8):
        sys.exit('%s: an incomplete export' % path)
    tag, channels, rate, _, _, bits = struct.unpack('<HHIIHH', fmt[:16])
    if tag == 0xFFFE: tag = struct.unpack('<H', fmt[24:26])[0]
    if tag != 3 or bits != 32: sys.exit('%s: not 32-bit float' % path)
    x = struct.unpack('<%df' % (len(data) // 4), data)
    return rate, [x[c::channels] for c in range(channels)]

def frequency(x, rate):
    # Zero crossings with linear interpolation, over whole periods.
    cross = [i + x[i] / (x[i] - x[i + 1]) for i in range(len(x) - 1) if x[i] <= 0.0 < x[i + 1]]
    return rate * (len(cross) - 1) / (cross[-1] - cross[0])

failures = []
renders = []
for path in sys.argv[1:3]:
    rate, ch = read_wav(path)
    left = ch[0]
    if len(left) != rate:
        failures.append('%s: %d frames exported, not one second' % (path, len(left))); continue
    loud = [i for i, v in enumerate(left) if abs(v) > 1e-6]
    if not loud:
        failures.append('%s: silent' % path); continue
    first, last = loud[0], loud[-1]
    body = left[first + 1024:last - 1024]
    f = frequency(body, rate)
    peak = max(abs(v) for v in body)
    rms = math.sqrt(sum(v * v for v in body) / len(body))
    print('%s: %d Hz, sounding %d .. %d (%.4f s), %.2f Hz, peak %.4f, rms %.4f'
          % (path.split('/')[-2], rate, first, last, (last - first + 1) / rate, f, peak, rms))
    if rate != 48000: failures.append('rate %d' % rate)
    if last - first + 1 != 24000: failures.append('the note lasts %d frames, not 24000' % (last - first + 1))
    if abs(f - 440.0) > 0.5: failures.append('pitch %.3f Hz' % f)
    if abs(peak - 0.8) > 0.01 or abs(rms - 0.8 / math.sqrt(2)) > 0.01:
        failures.append('level: peak %.4f rms %.4f, not 0.8' % (peak, rms))
    if ch[1] != left: failures.append('left and right differ')
    # Where the note starts: 0.1 s plus the latencies Ardour adds on its way to the export.
    if not 4800 <= first <= 4800 + 1024: failures.append('the note starts at frame %d' % first)
    renders.append((first, left))
if len(renders) == 2:
    # The same audio after the reload. Ardour places the whole render a few frames apart from
    # one run to the next at times (its own alignment of the export), so the two are compared
    # from their first sounding frame on.
    (a, x), (b, y) = renders
    if abs(a - b) > 64:
        failures.append('the reloaded session starts %d frames apart' % (b - a))
    else:
        n = min(len(x) - a, len(y) - b)
        diff = max(abs(x[a + i] - y[b + i]) for i in range(n))
        if a != b: print('the reloaded render starts %+d frames apart' % (b - a))
        if diff != 0.0:
            failures.append('the reloaded session renders differently (largest difference %g)' % diff)
log = open(sys.argv[3]).read().split('\n')
creates = [i for i, l in enumerate(log) if l.startswith('Create ')]
chunks = [l for l in log[creates[-1]:] if l.startswith('SetChunk ')] if creates else []
print('engine on reload: %s' % (chunks or 'no state restored'))
if not any(int(l.split()[3]) > 0 for l in chunks):
    failures.append('the reloaded plug-in gave the engine no saved state')
if failures:
    print('FAILED: ' + '; '.join(failures))
    sys.exit(1)
EOF
echo "ardour_render: passed in $(( $(date +%s) - START )) s"
