#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the release build's tests, then the
# same tests under AddressSanitizer/UndefinedBehaviorSanitizer, then each fuzz target briefly,
# then the multi-instance stress test under ThreadSanitizer.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${JOBS:-$(nproc)}
# Every stage's wall time goes to this file (scripts/build.sh adds its configure and build
# steps); the table at the end shows where the run's time went.
export MERVANE_STAGE_TIMES=$(mktemp)
LOG=$(mktemp)
trap 'rm -f "$LOG" "$MERVANE_STAGE_TIMES"' EXIT
START=$SECONDS
timed() {  # timed NAME command...: runs the command and records its wall time
  local name=$1 t0=$SECONDS rc=0; shift
  "$@" || rc=$?
  local t=$((SECONDS - t0))
  printf 'time: %s %dm%02ds\n' "$name" $((t / 60)) $((t % 60))
  printf '%s\t%d\n' "$name" "$t" >>"$MERVANE_STAGE_TIMES"
  return $rc
}
times_table() {
  echo "wall time per stage ($(nproc) cores):"
  awk -F'\t' '{printf "  %-28s %3dm%02ds\n", $1, $2 / 60, $2 % 60}' "$MERVANE_STAGE_TIMES"
  local t=$((SECONDS - START))
  printf '  %-28s %3dm%02ds\n' total $((t / 60)) $((t % 60))
}
timed setup "$ROOT/scripts/setup.sh" || exit 1
"$ROOT/scripts/build.sh" release || { times_table; exit 1; }
"$ROOT/scripts/build.sh" sanitize || { times_table; exit 1; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A ThreadSanitizer report makes the program exit non-zero (code 66), which fails its test.
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1}
status=0
run() {  # run NAME DIR ctest-args...
  local name=$1 dir=$2; shift 2
  echo "== $name"
  local t0=$SECONDS
  (cd "$dir" && ctest -j "$JOBS" --output-on-failure "$@") | tee -a "$LOG"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  local t=$((SECONDS - t0))
  printf 'time: %s %dm%02ds\n' "$name" $((t / 60)) $((t % 60))
  printf '%s\t%d\n' "$name" "$t" >>"$MERVANE_STAGE_TIMES"
}
run "release tests" "$ROOT/build" --timeout 900
run "sanitizer tests" "$ROOT/build-san" --timeout 1200 -LE fuzz
run "fuzz targets" "$ROOT/build-san" -L fuzz
# The ThreadSanitizer tree builds only the stress test (label "tsan"); any report fails it.
if "$ROOT/scripts/build.sh" tsan; then
  run "thread sanitizer tests" "$ROOT/build-tsan" --timeout 900 -L tsan
else
  echo "thread sanitizer build failed"
  status=1
fi
# One closing line over all the runs.
total=$(grep -Eo 'tests passed, [0-9]+ tests failed out of [0-9]+' "$LOG" | awk '{f+=$3; t+=$8} END{print t+0, f+0}')
read -r all failed <<<"$total"
# Name the failed tests last, where a short tail of the output still shows them.
if [ "$failed" -ne 0 ]; then
  echo "failed tests:"
  grep -E '^[[:space:]]+[0-9]+ - ' "$LOG" | sed 's/^[[:space:]]*/  /'
fi
times_table
echo "mervane: $((all - failed)) passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
