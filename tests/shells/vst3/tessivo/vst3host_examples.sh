#!/bin/sh
# Every vst3host example the README and the tool's own --help show, run as written against the
# built Tessivo bundle and the real engine and banks (installed by scripts/install.sh into this
# test's own folders). Each must succeed; what it writes is checked: a render through "Input
# Thru" is its input 256 frames late, sample for sample; a render of notes is complete and
# finite; a saved state holds the 80-byte header and patch data; a state check passes.
#
# Usage: vst3host_examples.sh BUILD_DIR INSTALL_SCRIPT README VST3HOST
set -eu
BUILD=$(readlink -f "$1")
INSTALL=$(readlink -f "$2")
README=$(readlink -f "$3")
HOSTBIN=$(readlink -f "$4")
command -v python3 >/dev/null || { echo "python3 not found" >&2; exit 77; }
WORK=$(mktemp -d); trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/data"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$WORK/run"
BUILD="$BUILD" bash "$INSTALL" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log" >&2; exit 1; }

# The examples: the README's indented command lines, and the lines under "Examples:" in --help.
grep -E '^ +build/tools/vst3host/vst3host( |$)' "$README" | sed 's/^ *//' >"$WORK/examples"
"$HOSTBIN" --help | sed -n '/^Examples:/,/^$/p' | grep -E '^  vst3host( |$)' | sed 's/^ *//' >>"$WORK/examples"

python3 - "$WORK" "$HOSTBIN" "$BUILD" <<'EOF'
import math, os, shlex, struct, subprocess, sys
work, hostbin, build = sys.argv[1:4]
home = os.environ['HOME']
run_dir = os.path.join(work, 'run')
examples = [l.strip() for l in open(os.path.join(work, 'examples')) if l.strip()]
failures = []

def write_wav(path, frames, rate=48000):
    # A 440 Hz sine at -6 dBFS, stereo 32-bit float.
    x = [0.5 * math.sin(2 * math.pi * 440 * n / rate) for n in range(frames)]
    data = b''.join(struct.pack('<ff', v, v) for v in x)
    fmt = struct.pack('<HHIIHH', 3, 2, rate, rate * 8, 8, 32)
    open(path, 'wb').write(b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + len(data)) + b'WAVE'
                           + b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(data)) + data)

def read_wav(path):
    d = open(path, 'rb').read()
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(d):
        cid, n = d[pos:pos + 4], struct.unpack('<I', d[pos + 4:pos + 8])[0]
        if cid == b'fmt ': fmt = d[pos + 8:pos + 8 + n]
        if cid == b'data': data = d[pos + 8:pos + 8 + n]
        pos += 8 + n + (n & 1)
    tag, channels = struct.unpack('<HH', fmt[:4])
    x = struct.unpack('<%df' % (len(data) // 4), data)
    return [x[c::channels] for c in range(channels)]

readme = [e for e in examples if e.startswith('build/tools/')]
help_ = [e for e in examples if not e.startswith('build/tools/')]
print('%d examples from the README, %d from --help' % (len(readme), len(help_)))
if len(readme) < 2 or len(help_) < 3:
    failures.append('too few examples found: the README or --help changed its layout')

for line in examples:
    words = shlex.split(line)
    # The program as built, the bundle as the example names it: the installed one for
    # ~/.vst3, the built one for build/.
    args = [hostbin]
    for w in words[1:]:
        if w.startswith('~/'): w = os.path.join(home, w[2:])
        elif w.startswith('build/'): w = os.path.join(build, w[len('build/'):])
        args.append(w)
    opts = {words[i]: words[i + 1] for i in range(1, len(words) - 1) if words[i].startswith('--')}
    for k in ('--in', '--sidechain'):
        if k in opts: write_wav(os.path.join(run_dir, opts[k]), 24000)
    p = subprocess.run(args, cwd=run_dir, capture_output=True, text=True, timeout=120)
    problems = []
    if p.returncode != 0:
        problems.append('exit status %d: %s' % (p.returncode, p.stderr.strip()[-300:]))
    elif '--help' in words:
        if 'Examples:' not in p.stdout: problems.append('no help text')
    else:
        if '--out' in opts:
            out = read_wav(os.path.join(run_dir, opts['--out']))
            if len(out) != 2 or not all(math.isfinite(v) for c in out for v in c):
                problems.append('the render is not two finite channels')
            elif '--in' in opts:
                x = read_wav(os.path.join(run_dir, opts['--in']))[0]
                shifted = [0.0] * 256 + list(x)
                for c in out:
                    n = min(len(c), len(shifted))
                    if len(c) < len(x) or list(c[:n]) != shifted[:n]:
                        problems.append('"Input Thru" does not give its input 256 frames late')
                        break
        if '--save-state' in opts:
            s = open(os.path.join(run_dir, opts['--save-state']), 'rb').read()
            if len(s) <= 80 or struct.unpack('<i', s[:4])[0] != 183 or struct.unpack('<i', s[72:76])[0] != len(s) - 80:
                problems.append('the saved state is not a Tessivo state')
        if '--check-state' in words and 'check passed' not in p.stdout:
            problems.append('the state check did not pass')
    print('%s: %s' % (line, 'ok' if not problems else '; '.join(problems)))
    for text in [l for l in p.stdout.splitlines() if l.startswith('state:')]: print('    ' + text)
    failures += ['%s: %s' % (line, t) for t in problems]

if failures:
    print('FAILED: ' + ' | '.join(failures))
    sys.exit(1)
EOF
