#!/usr/bin/env bash
# Configures and builds one tree. Usage: scripts/build.sh [release|sanitize|tsan]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
KIND=${1:-release}
JOBS=${JOBS:-$(nproc)}
# Wall and processor time of each step: printed, and added to the file MERVANE_STAGE_TIMES
# names when set (scripts/test.sh sums them up at the end). Processor time is that of the
# finished child processes (user + system), which a busy machine inflates far less than the
# wall time. MERVANE_STAGE_SUFFIX is added to each step's name (scripts/test.sh: a build that
# runs beside a test pass).
cpu_ticks() { awk '{print $16 + $17}' "/proc/$$/stat"; }
step() {  # step NAME command...
  local name=$1 t0=$SECONDS c0; c0=$(cpu_ticks); shift
  "$@" || return
  local t=$((SECONDS - t0)) c=$((($(cpu_ticks) - c0) / $(getconf CLK_TCK)))
  name+=${MERVANE_STAGE_SUFFIX:-}
  printf 'time: %s %dm%02ds (processor %dm%02ds)\n' "$name" $((t / 60)) $((t % 60)) $((c / 60)) $((c % 60)) >&2
  [ -z "${MERVANE_STAGE_TIMES:-}" ] || printf '%s\t%d\t%d\n' "$name" "$t" "$c" >>"$MERVANE_STAGE_TIMES"
}
# A compiler cache outside the tree, when the machine has one: paths are made relative to the
# tree so that clones in other folders share it.
LAUNCH=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
  LAUNCH=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The sanitizer trees keep line tables only (clang): their reports and the symboliser name the
# function, inlined ones included, with file and line from them, and nothing there reads more.
# Full debug information makes each object a third larger and each of the many links slower.
SANITIZER_FLAGS="-O1 -gline-tables-only"
case "$KIND" in
  release)
    # Minimal debug information (-g1: functions and line tables): a crash's backtrace names the
    # function, file and line as with -g, and the tree builds a ninth faster (the engine, tools
    # and plug-ins; test and benchmark programs carry none, MervaneHelpers.cmake).
    step "configure release" cmake -S "$ROOT" -B "$ROOT/build" -G Ninja "${LAUNCH[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
    step "build release" cmake --build "$ROOT/build" -j "$JOBS" ;;
  sanitize)
    # clang with AddressSanitizer + UndefinedBehaviorSanitizer; also builds the libFuzzer targets.
    # The fuzz build's coverage ignore list is read by every compile: the cache hashes its content.
    export CCACHE_EXTRAFILES="$ROOT/fuzz/coverage-ignore.txt"
    CC=clang CXX=clang++ step "configure sanitize" cmake -S "$ROOT" -B "$ROOT/build-san" -G Ninja "${LAUNCH[@]}" -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="$SANITIZER_FLAGS" -DCMAKE_C_FLAGS_DEBUG="$SANITIZER_FLAGS" -DMERVANE_SANITIZE=ON -DMERVANE_FUZZ=ON -DMERVANE_BENCH=OFF >/dev/null
    step "build sanitize" cmake --build "$ROOT/build-san" -j "$JOBS" ;;
  tsan)
    # clang with ThreadSanitizer; the tests labelled "tsan" (the multi-instance stress test,
    # the patch-edit lock, the "Pad" worker thread, the host-thread races, the graph edits, the
    # patch's edit verbs, the host parameter reads with the knob menu's control edits and the
    # MPE switch, the editor against the render, voice clones trimmed beside the editor's idle)
    # and what they need: the engine library and the banks; and the plug-ins with the test hosts
    # (vst3host, auhost), so that the editor can be run against a real-time audio thread under
    # the sanitizer (vst3host --editor --audio).
    CC=clang CXX=clang++ step "configure tsan" cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja "${LAUNCH[@]}" -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="$SANITIZER_FLAGS" -DCMAKE_C_FLAGS_DEBUG="$SANITIZER_FLAGS" -DMERVANE_TSAN=ON -DMERVANE_BENCH=OFF >/dev/null
    TSAN_TESTS=(
      test_instances test_editor_edit_lock test_editor_close test_modules_generators_pad
      test_editor_host_threads test_editor_graph_race test_core_patch_edit test_core_synth
      test_editor_render_races test_core_trim_threads
      test_shells_vst3_editor_races
      test_editor_envelope_races
      test_shells_host_reads
      test_core_pattern_edits
      test_editor_step_shaper_races
      test_editor_gesture_races
    )
    step "build tsan" cmake --build "$ROOT/build-tsan" -j "$JOBS" --target "${TSAN_TESTS[@]}" \
      Mervane tessivo aurelith vst3host auhost patchtool patches skins ;;
  *) echo "usage: $0 [release|sanitize|tsan]" >&2; exit 2 ;;
esac
