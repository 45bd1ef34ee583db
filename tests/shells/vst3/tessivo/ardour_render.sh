#!/bin/sh
# Tessivo in a real host: Ardour 7 (Debian package "ardour") without a display, through its Lua
# session runner ardour7-lua and the Dummy audio backend, on the engine library and the data
# folder that scripts/install.sh installs from the build (into this test's own folders).
#
# One session at 48 kHz with two cases, created, saved and exported (two seconds, 32-bit float
# WAV), then loaded again and exported again; both exports must be the same audio.
#
#   effect  An audio track whose tone generator plays 0.5 sin(2 pi 440 t / 48000), t the
#           transport sample, from 0.1 s to 0.5 s into Tessivo on its first program ("Velmora
#           Effect" program 1, "Input Thru"); a second audio track plays the same tone from
#           0.6 s to 0.9 s without a plug-in. Every sample of both tones must come out exactly,
#           and the one through Tessivo exactly 256 frames (the latency the plug-in reports)
#           later than the other; Ardour's latency figures for both tracks must agree with the
#           measured delays.
#   synth   A MIDI track with strict I/O off whose note generator plays A4 (velocity 100) from
#           1.0 s to 1.5 s into a second Tessivo, on "Velmora Bass" program 1 ("Saw Voice")
#           through a user preset holding that bank and program. The note must sound at
#           440 +- 0.5 Hz, at the peak and RMS that mervane-host measures for the same program
#           and note (within 0.5 %), starting within 256 + 1024 frames of its arrival.
#
# (One session rather than one per case: Ardour 7.3 corrupts its own heap in some of its runs,
# see below, so the fewer runs the steadier the test.)
#
# Usage: ardour_render.sh BUILD_DIR INSTALL_SCRIPT MERVANE_HOST [KEEP_DIR]
#   BUILD_DIR       the release build (Mervane.framework, data, Tessivo.vst3)
#   INSTALL_SCRIPT  scripts/install.sh
#   MERVANE_HOST    tools/mervane-host, for the reference measurement
#   KEEP_DIR        when given, the work folder is left there for a look afterwards
# Exit status: 0 passed, 1 a wrong result or Ardour failed (died of a signal on six tries of a
# run, or ended otherwise without finishing its script), 77 Ardour or python3 is not installed.
set -eu
BUILD=$(readlink -f "$1")
INSTALL=$(readlink -f "$2")
MHOST=$(readlink -f "$3")
KEEP=${4:-}
command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found (Debian package ardour)" >&2; exit 77; }
command -v python3 >/dev/null || { echo "python3 not found" >&2; exit 77; }

if [ -n "$KEEP" ]; then
  WORK=$(readlink -f "$KEEP"); rm -rf "$WORK"; mkdir -p "$WORK"
else
  WORK=$(mktemp -d); trap 'rm -rf "$WORK"' EXIT
fi
START=$(date +%s)
# Everything Ardour, the installer and the plug-in read or write stays in the work folder.
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/home/.config" \
       XDG_CACHE_HOME="$WORK/home/.cache"
DATA="$XDG_DATA_HOME/Velmora/Aurelith"
mkdir -p "$HOME/.config/ardour7/scripts" "$HOME/.config/ardour7/export" "$XDG_DATA_HOME"

# 1. Install what the build made, as a user would.
BUILD="$BUILD" bash "$INSTALL" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log" >&2; echo "install failed" >&2; exit 1; }
cat "$WORK/install.log"
BUNDLE="$HOME/.vst3/Tessivo.vst3"
[ -f "$BUNDLE/Contents/x86_64-linux/Tessivo.so" ] || { echo "no Tessivo bundle installed at $BUNDLE" >&2; exit 1; }

# 2. Index the bundle (the Lua runner only reads the scan cache; the scanner exits 0 even when
#    it fails, so its output is what counts). Ardour takes a cache that is not newer than the
#    bundle, to the second, for stale.
sleep 1
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$BUNDLE" >"$WORK/scan.log" 2>&1 || true
grep -q 'Found Plugin: Velmora Tessivo' "$WORK/scan.log" || { cat "$WORK/scan.log" >&2; echo "scan failed" >&2; exit 1; }

# 3. The user preset that selects "Velmora Bass" program 1: a VST 3 preset file whose component
#    state is Tessivo's (80-byte header: version 183, program, bank name, data size, 0; then the
#    program's patch data, which is the installed patch file). Ardour looks for user presets in
#    ~/.vst3/presets/VENDOR/NAME/.
python3 - "$XDG_CACHE_HOME/ardour7/vst" "$DATA/Patches/Velmora Bass/000_Saw Voice.vmo" "$HOME/.vst3/presets" <<'EOF'
import glob, os, struct, sys
import xml.etree.ElementTree as ET
info = None
for path in glob.glob(os.path.join(sys.argv[1], '*.v3i')):
    for node in ET.parse(path).getroot().iter('VST3Info'):
        if node.get('name') == 'Velmora Tessivo': info = node
if info is None: sys.exit('Tessivo is not in the scan cache')
patch = open(sys.argv[2], 'rb').read()
state = struct.pack('<ii64sii', 183, 0, b'Velmora Bass', len(patch), 0) + patch
uid = info.get('uid').encode()
assert len(uid) == 32
# Header: 'VST3', version 1, class id (32 characters), offset of the chunk list; the chunks
# "Comp" (component state) and "Cont" (controller state, empty); the list.
body = state
listing = b'List' + struct.pack('<i', 2) + b'Comp' + struct.pack('<qq', 48, len(state)) \
        + b'Cont' + struct.pack('<qq', 48 + len(state), 0)
preset = b'VST3' + struct.pack('<i', 1) + uid + struct.pack('<q', 48 + len(body)) + body + listing
folder = os.path.join(sys.argv[3], info.get('vendor'), info.get('name'))
os.makedirs(folder, exist_ok=True)
open(os.path.join(folder, 'Saw Voice.vstpreset'), 'wb').write(preset)
EOF

# 4. The generators: Lua DSP processors keyed to the transport sample.
cat >"$HOME/.config/ardour7/scripts/tessivo_notegen.lua" <<'EOF'
ardour { ["type"] = "dsp", name = "TessivoNoteGen", category = "Utility", license = "MIT", author = "tests",
         description = [[A4 (velocity 100) from 1.0 s to 1.5 s]] }
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, } end
local ev = {}
function dsp_init (rate)
  table.insert (ev, { t = math.floor (1.0 * rate), d = { 0x90, 69, 100 } })
  table.insert (ev, { t = math.floor (1.5 * rate), d = { 0x80, 69, 0 } })
end
function dsp_run (_, _, n_samples)
  if not Session:transport_rolling () then return end
  local pos, m = Session:transport_sample (), 1
  for _, e in ipairs (ev) do
    if e.t >= pos and e.t < pos + n_samples then midiout[m] = { time = e.t - pos + 1, data = e.d }; m = m + 1 end
  end
end
EOF
cat >"$HOME/.config/ardour7/scripts/tessivo_tonegen.lua" <<'EOF'
ardour { ["type"] = "dsp", name = "TessivoToneGen", category = "Utility", license = "MIT", author = "tests",
         description = [[0.5 sin (2 pi 440 t / rate) on both channels, t the transport sample, from 0.1 s to 0.5 s (Late off) or from 0.6 s to 0.9 s (Late on)]] }
function dsp_ioconfig () return { { audio_in = 2, audio_out = 2 }, } end
function dsp_params () return { { ["type"] = "input", name = "Late", min = 0, max = 1, default = 0, toggled = true } } end
local rate
function dsp_init (r) rate = r end
function dsp_run (_, outs, n_samples)
  local late = CtrlPorts:array ()[1] > 0
  local on = math.floor ((late and 0.6 or 0.1) * rate)
  local off = math.floor ((late and 0.9 or 0.5) * rate)
  local pos, rolling, a = Session:transport_sample (), Session:transport_rolling (), {}
  for i = 1, n_samples do
    local t = pos + i - 1
    if rolling and t >= on and t < off then a[i] = 0.5 * math.sin (2 * math.pi * 440 * t / rate) else a[i] = 0 end
  end
  for c = 1, #outs do outs[c]:set_table (a, n_samples) end
end
EOF
# 5. Export preset: 32-bit float WAV at the session rate.
cat >"$HOME/.config/ardour7/export/tessivo-float.preset" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="6f1f4c0e-3a51-4f8e-9d6a-0b5e2a7c1d11" name="Tessivo float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename><Folder relative="1" path="export"/><Field name="timespan" enabled="1"/></ExportFilename>
</ExportPreset>
EOF
# 6. The session scripts. Each prints STARTED once its session is open, RESULT once the export
#    is done and DONE after closing the session; the creating ones save their session (SAVED)
#    before they export.
cat >"$WORK/export.lua" <<'EOF'
ARDOUR.config():set_plugin_path_vst3 (os.getenv ("HOME") .. "/.vst3")
-- Each mark goes out at once: when Ardour dies, what its buffer still held would be lost, and
-- the run would seem to have stopped earlier than it did.
function say (text)
  print (text)
  io.stdout:flush ()
end
function export_and_close (out)
  local ex = Session:simple_export ()
  ex:set_name ("render"); ex:set_folder (out); ex:set_range (0, 96000)
  assert (ex:set_preset ("6f1f4c0e-3a51-4f8e-9d6a-0b5e2a7c1d11"), "export preset")
  assert (ex:run_export (), "export failed")
  say ("RESULT")
  close_session ()
  say ("DONE")
end
function save ()
  -- The engine (rolling idle cycles) settles before the session is saved.
  ARDOUR.LuaAPI.usleep (200000)
  assert (Session:save_state ("", false, false, false, false, false) == 0, "save failed")
  say ("SAVED")
end
-- Ardour's latency figures: each track's playback latency and the latency Tessivo reports.
function latencies ()
  local words = { "LATENCY" }
  for t in Session:get_tracks ():iter () do
    table.insert (words, t:name ()); table.insert (words, tostring (t:playback_latency (false)))
    local i = 0
    while not t:nth_plugin (i):isnil () do
      local p = t:nth_plugin (i)
      if p:name () == "Velmora Tessivo" then
        table.insert (words, "plugin"); table.insert (words, tostring (p:signal_latency ()))
      end
      i = i + 1
    end
  end
  say (table.concat (words, " "))
end
function tessivo_info ()
  local pi = ARDOUR.LuaAPI.new_plugin_info ("Velmora Tessivo", ARDOUR.PluginType.VST3)
  assert (not pi:isnil (), "Tessivo not found")
  return pi
end
EOF
cat >"$WORK/create.lua" <<'EOF'
local dir, session, out = arg[1], arg[2], arg[3]
dofile (dir .. "/export.lua")
assert (create_session (session, "tessivo", 48000), "create_session failed")
say ("STARTED")
-- effect: two audio tracks with tone generators, Tessivo on the first.
local function tone_track (name, late)
  local tr = Session:new_audio_track (2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front ()
  local gen = ARDOUR.LuaAPI.new_luaproc (Session, "TessivoToneGen")
  assert (not gen:isnil () and tr:add_processor_by_index (gen, 0, nil, true) == 0, "tone generator")
  assert (ARDOUR.LuaAPI.set_processor_param (gen, 0, late and 1 or 0), "Late")
  return tr
end
local thru = tone_track ("thru", false)
tone_track ("ref", true)
local p = ARDOUR.LuaAPI.new_plugin (Session, "Velmora Tessivo", ARDOUR.PluginType.VST3, "")
assert (not p:isnil () and thru:add_processor_by_index (p, 1, nil, true) == 0, "Tessivo")
-- synth: strict I/O off (under strict I/O Ardour gives an effect-class plug-in on a MIDI track
-- no audio outputs), the note generator before Tessivo, the user preset loaded.
local tr = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
  ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), false, tessivo_info (), nil, nil, 1, "synth",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local gen = ARDOUR.LuaAPI.new_luaproc (Session, "TessivoNoteGen")
assert (not gen:isnil () and tr:add_processor_by_index (gen, 0, nil, true) == 0, "note generator")
local plugin = tr:nth_plugin (1):to_insert ():plugin (0)
local preset = plugin:preset_by_label ("Saw Voice")
assert (preset and preset.uri ~= "", "the user preset is not listed")
assert (plugin:load_preset (preset), "the user preset does not load")
save ()
latencies ()
export_and_close (out)
EOF
cat >"$WORK/reload.lua" <<'EOF'
local dir, session, out, name = arg[1], arg[2], arg[3], arg[4]
dofile (dir .. "/export.lua")
assert (load_session (session, name), "load_session failed")
say ("STARTED")
-- As before the save of the first run: the freshly loaded session settles (its engine rolls
-- idle cycles and its butler finishes the load's own work) before the export locates.
ARDOUR.LuaAPI.usleep (500000)
latencies ()
export_and_close (out)
EOF

# Runs one session script. Ardour 7.3 itself sometimes corrupts its own heap and dies of it,
# more often on a busy machine (also in sessions that hold no VST 3 plug-in at all; under a
# debugger the heap is found broken where its export's port channels and their buffers are
# freed, when an export ends or the session closes). A run in which
# Ardour ends by a signal is reported and started again from the same state, up to five more
# times; a run that ends any other way without having printed all it must (an error in its
# script, a session that does not open, a hang) fails the test at once, and so does every
# wrong result below.
run() {  # run LOG SCRIPT SESSION OUTDIR: the run must print STARTED, RESULT and DONE
  # The session as the reload found it: every try of it starts from the saved session.
  if [ "$2" = reload.lua ]; then
    rm -rf "$WORK/$3.saved"; cp -a "$WORK/$3" "$WORK/$3.saved"
  fi
  try=1
  while :; do
    if [ "$2" = reload.lua ]; then
      rm -rf "$WORK/$3"; cp -a "$WORK/$3.saved" "$WORK/$3"
    else
      rm -rf "$WORK/$3"
    fi
    rm -rf "$WORK/$4"; mkdir -p "$WORK/$4"
    status=0
    timeout 300 ardour7-lua "$WORK/$2" "$WORK" "$WORK/$3" "$WORK/$4" "$3" >"$WORK/$1.log" 2>&1 || status=$?
    if [ "$status" -eq 0 ] && grep -q '^STARTED' "$WORK/$1.log" && grep -q '^RESULT' "$WORK/$1.log" &&
       grep -q '^DONE' "$WORK/$1.log"; then
      [ "$try" -eq 1 ] || echo "$1: Ardour ran through on try $try" >&2
      return 0
    fi
    # timeout answers 124 when it stopped a hung Ardour, and 128 + N when Ardour died of signal N.
    if [ "$status" -le 128 ]; then
      grep -aE 'Error|error|Fatal|assert' "$WORK/$1.log" >&2 || tail -20 "$WORK/$1.log" >&2
      if [ "$status" -eq 124 ]; then
        echo "$1: Ardour did not finish within 300 s" >&2
      else
        echo "$1: Ardour ended with status $status without finishing its script" >&2
      fi
      exit 1
    fi
    if ! grep -q '^STARTED' "$WORK/$1.log"; then when="opening its session"
    elif ! grep -q '^RESULT' "$WORK/$1.log"; then when="exporting"
    elif ! grep -q '^DONE' "$WORK/$1.log"; then when="closing its session"
    else when="quitting"; fi
    echo "$1: Ardour died of signal $((status - 128)) while $when on try $try of 6" \
         "($(grep -aE 'corruption|free\(\)|munmap|malloc|Segmentation|Aborted|Assertion' "$WORK/$1.log" | head -1))" >&2
    tail -5 "$WORK/$1.log" | sed 's/^/  | /' >&2
    if [ "$try" -ge 6 ]; then
      echo "$1: Ardour died on all 6 tries" >&2
      exit 1
    fi
    try=$((try + 1))
    echo "$1: starting Ardour again (retry $((try - 1)) of 5)" >&2
  done
}
run create create.lua tessivo out1
run reload reload.lua tessivo out2

# 7. The reference: the same program and note through mervane-host on the installed engine.
#    A failure here is reported with the other results below.
"$MHOST" --bank "Velmora Bass" --program 0 --note 69@48000:72000,100 --rate 48000 --duration 96000 \
  -o "$WORK/reference.wav" >"$WORK/reference.log" 2>&1 || { cat "$WORK/reference.log" >&2; rm -f "$WORK/reference.wav"; }

# 8. The sound.
python3 - "$WORK" <<'EOF'
import math, struct, sys
work = sys.argv[1]
failures = []

def fail(text):
    failures.append(text)

def read_wav(path):
    try:
        d = open(path, 'rb').read()
    except OSError:
        return None, '%s: no export' % path
    if d[:4] != b'RIFF' or d[8:12] != b'WAVE':
        return None, '%s: not a WAV file' % path
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(d):
        cid, n = d[pos:pos + 4], struct.unpack('<I', d[pos + 4:pos + 8])[0]
        if cid == b'fmt ': fmt = d[pos + 8:pos + 8 + n]
        if cid == b'data': data = d[pos + 8:pos + 8 + n]
        pos += 8 + n + (n & 1)
    if fmt is None or data is None or d[4:8] != struct.pack('<I', len(d) - 8) or len(data) % 8:
        return None, '%s: an incomplete export' % path
    tag, channels, rate, _, _, bits = struct.unpack('<HHIIHH', fmt[:16])
    if tag == 0xFFFE: tag = struct.unpack('<H', fmt[24:26])[0]
    if tag != 3 or bits != 32 or channels != 2 or rate != 48000:
        return None, '%s: not 48 kHz stereo 32-bit float' % path
    x = struct.unpack('<%df' % (len(data) // 4), data)
    left, right = x[0::2], x[1::2]
    if len(left) != 96000:
        return None, '%s: %d frames, not two seconds' % (path, len(left))
    if left != right:
        return None, '%s: left and right differ' % path
    return left, None

def export(name):
    x, error = read_wav('%s/%s/render.wav' % (work, name))
    if error: fail(error)
    return x

def latencies(log):
    # "LATENCY track N [plugin N] track N ...": each track's playback latency, and the latency
    # its Tessivo reports (as "track.plugin").
    for line in open('%s/%s.log' % (work, log), errors='replace'):
        if line.startswith('LATENCY'):
            w, lat, track = line.split()[1:], {}, None
            for i in range(0, len(w) - 1, 2):
                if w[i] == 'plugin': lat[track + '.plugin'] = int(w[i + 1])
                else: track = w[i]; lat[track] = int(w[i + 1])
            return lat
    fail('%s: Ardour printed no latencies' % log)
    return None

def frequency(x, rate=48000):
    # Rising zero crossings with linear interpolation, over whole periods.
    cross = [i + x[i] / (x[i] - x[i + 1]) for i in range(len(x) - 1) if x[i] <= 0.0 < x[i + 1]]
    return rate * (len(cross) - 1) / (cross[-1] - cross[0]) if len(cross) > 2 else 0.0

def sounding(x, lo=0, hi=None, floor=1e-6):
    hi = len(x) if hi is None else hi
    loud = [i for i in range(lo, hi) if abs(x[i]) > floor]
    return (loud[0], loud[-1]) if loud else (None, None)

def same(name, a, b, first_a, first_b):
    # Ardour places a whole export a few frames apart from one run to the next at times (its own
    # latency figures move with it), so two renders are compared from their first sounding frame.
    if abs(first_a - first_b) > 64:
        fail('%s: the reloaded session starts %d frames apart' % (name, first_b - first_a)); return
    n = min(len(a) - first_a, len(b) - first_b)
    diff = max(abs(a[first_a + i] - b[first_b + i]) for i in range(n))
    print('%s: the reloaded render starts %+d frames apart, largest difference %g' % (name, first_b - first_a, diff))
    if diff != 0.0: fail('%s: the reloaded session renders differently' % name)

# -- effect: the tones come out exactly, the one through Tessivo 256 frames later.
f32 = lambda v: struct.unpack('<f', struct.pack('<f', v))[0]
tone = lambda t: f32(0.5 * math.sin(2 * math.pi * 440 * t / 48000))
firsts = []
renders = {}
for name, log in (('out1', 'create'), ('out2', 'reload')):
    renders[name] = (export(name), latencies(log))
for name in ('out1', 'out2'):
    x, lat = renders[name]
    if x is None: continue
    delays = []
    # Each tone is looked for in its own part of the export.
    for label, on, off, lo, hi in (('through Tessivo', 4800, 24000, 0, 26000),
                                   ('without a plug-in', 28800, 43200, 26000, 48000)):
        first, _ = sounding(x, lo, hi, 0.0)
        if first is None:
            fail('%s: the tone %s is silent' % (name, label)); delays.append(None); continue
        d = first - on
        wrong = [n for n in range(on + d, min(hi, off + d)) if x[n] != tone(n - d)]
        stray = [n for n in list(range(lo, on + d)) + list(range(off + d, hi)) if x[n] != 0.0]
        print('%s: the tone %s sounds from frame %d (delay %d), %d of %d samples differ from it'
              % (name, label, first, d, len(wrong) + max(0, off + d - hi), off - on))
        if wrong: fail('%s: the tone %s is changed (first at frame %d: %r, not %r)'
                       % (name, label, wrong[0], x[wrong[0]], tone(wrong[0] - d)))
        if off + d > hi: fail('%s: the tone %s is cut' % (name, label))
        if stray: fail('%s: sound outside the tone %s (frame %d)' % (name, label, stray[0]))
        delays.append(d)
    if None in delays: continue
    firsts.append((x[:46000], delays[0] + 4800))
    print('%s: Tessivo delays its input by %d frames; Ardour: plug-in %s, tracks %s'
          % (name, delays[0] - delays[1], lat and lat.get('thru.plugin'), lat and (lat.get('thru'), lat.get('ref'))))
    if delays[0] - delays[1] != 256: fail('%s: Tessivo delays its input by %d frames, not 256' % (name, delays[0] - delays[1]))
    if lat:
        if lat.get('thru.plugin') != 256: fail('%s: Tessivo reports a latency of %s to Ardour' % (name, lat.get('thru.plugin')))
        if (lat.get('thru'), lat.get('ref')) != tuple(delays):
            fail("%s: Ardour's track latencies %s do not match the measured delays %s"
                 % (name, (lat.get('thru'), lat.get('ref')), tuple(delays)))
if len(firsts) == 2: same('effect', firsts[0][0], firsts[1][0], firsts[0][1], firsts[1][1])

# -- synth: A4 at the reference's pitch and level.
def measure(x, arrival):
    first, last = sounding(x, 46000)
    if first is None: return None
    body = x[first + 2048:first + 2048 + 19200]
    return {'first': first, 'last': last, 'onset': first - arrival, 'f': frequency(body),
            'peak': max(abs(v) for v in body), 'rms': math.sqrt(sum(v * v for v in body) / len(body))}

ref, error = read_wav('%s/reference.wav' % work)
if error: fail('mervane-host gave no reference (%s)' % error)
r = measure(ref, 48000) if ref else None
if ref and r is None: fail('reference: mervane-host renders silence')
if r: print('reference (mervane-host): note at 48000, sounds %(first)d .. %(last)d, %(f).2f Hz, peak %(peak).4f, rms %(rms).4f' % r)
firsts = []
for name in ('out1', 'out2'):
    x, lat = renders[name]
    if x is None or lat is None: continue
    if lat.get('synth.plugin') != 256 or 'synth' not in lat:
        fail('%s: Ardour reports latencies %s' % (name, lat)); continue
    # The note reaches the plug-in after Ardour's own latency on the track.
    arrival = 48000 + lat['synth'] - lat['synth.plugin']
    m = measure(x, arrival)
    if m is None: fail('%s: silent' % name); continue
    print('%s: note arrives at %d, sounds %d .. %d (onset +%d), %.2f Hz, peak %.4f, rms %.4f'
          % (name, arrival, m['first'], m['last'], m['onset'], m['f'], m['peak'], m['rms']))
    if not 0 <= m['onset'] <= 256 + 1024: fail('%s: the note starts %d frames after it arrives' % (name, m['onset']))
    if abs(m['f'] - 440.0) > 0.5: fail('%s: pitch %.3f Hz' % (name, m['f']))
    if r:
        for k in ('peak', 'rms'):
            if abs(m[k] - r[k]) > 0.005 * r[k]: fail('%s: %s %.4f, mervane-host gives %.4f' % (name, k, m[k], r[k]))
        if abs((m['last'] - m['first']) - (r['last'] - r['first'])) > 1024:
            fail('%s: the note lasts %d frames, mervane-host %d' % (name, m['last'] - m['first'], r['last'] - r['first']))
    firsts.append((x[46000:], m['first'] - 46000))
if len(firsts) == 2: same('synth', firsts[0][0], firsts[1][0], firsts[0][1], firsts[1][1])

if failures:
    print('FAILED: ' + '; '.join(failures))
    sys.exit(1)
EOF
echo "ardour_render: passed in $(( $(date +%s) - START )) s"
