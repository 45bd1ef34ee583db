#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the release build's tests, then the
# same tests under AddressSanitizer/UndefinedBehaviorSanitizer, then each fuzz target briefly,
# then the tests labelled "tsan" under ThreadSanitizer, and last the plug-in in Ardour.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
JOBS=${JOBS:-$(nproc)}
# Every stage's wall and processor time goes to this file (scripts/build.sh adds its configure
# and build steps); the table at the end shows where the run's time went. Processor time is
# that of the finished child processes (user + system): on a busy machine the wall time
# grows, the processor time much less.
export MERVANE_STAGE_TIMES=$(mktemp)
LOG=$(mktemp)
trap 'rm -f "$LOG" "$MERVANE_STAGE_TIMES"' EXIT
START=$SECONDS
TICK=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $16 + $17}' "/proc/$$/stat"; }
CPU0=$(cpu_ticks)
timed() {  # timed NAME command...: runs the command and records its times
  # The command runs in a subshell that reads its own children's processor time when it is
  # done: a build running in the background at the same time (build_beside) is not counted.
  local name=$1 t0=$SECONDS rc=0 ticks; shift
  ticks=$(mktemp)
  (
    r=0
    "$@" || r=$?
    awk '{print $16 + $17}' "/proc/$BASHPID/stat" >"$ticks"
    exit $r
  ) || rc=$?
  local t=$((SECONDS - t0)) c=$(($(cat "$ticks") / TICK))
  rm -f "$ticks"
  printf 'time: %s %dm%02ds (processor %dm%02ds)\n' "$name" $((t / 60)) $((t % 60)) $((c / 60)) $((c % 60))
  printf '%s\t%d\t%d\n' "$name" "$t" "$c" >>"$MERVANE_STAGE_TIMES"
  return $rc
}
times_table() {
  local t=$((SECONDS - START)) c=$((($(cpu_ticks) - CPU0) / TICK))
  echo "time per stage ($(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)):"
  printf '  %-40s %9s %11s\n' stage wall processor
  awk -F'\t' '{printf "  %-40s %5dm%02ds %7dm%02ds\n", $1, $2 / 60, $2 % 60, $3 / 60, $3 % 60}' "$MERVANE_STAGE_TIMES"
  printf '  %-40s %5dm%02ds %7dm%02ds\n' total $((t / 60)) $((t % 60)) $((c / 60)) $((c % 60))
  echo "  (a build marked \"beside\" ran at low priority while the named tests ran: their wall times overlap)"
}
# The trees take about 10 GB (release 3.5, sanitizer with the fuzz targets 6.3), the compiler
# cache some hundred MB more for each state of the sources it holds; a full disk shows as
# compilers and linkers dying mid-build, so say first what there is.
free_kb=$(df -Pk "$ROOT" | awk 'NR == 2 {print $4}')
echo "disk: $((free_kb / 1048576)) GB free where the trees are built"
[ "$free_kb" -ge $((16 * 1048576)) ] ||
  echo "warning: less than the 16 GB a run from a clean clone may need; the build may fail for want of space" >&2
timed setup "$ROOT/scripts/setup.sh" || exit 1
# The newest commit's changed lines follow .clang-format (MERVANE_FORMAT_BASE: compare with
# another commit instead).
format_status=0
timed format "$ROOT/scripts/check-format.sh" ${MERVANE_FORMAT_BASE:-} || format_status=1
"$ROOT/scripts/build.sh" release || { times_table; exit 1; }
# The next tree builds while a test pass runs: a test pass leaves a core idle for a good part
# of its time (tests that wait on a thread, a window or a file, the last long tests of the
# pass), which the build takes up. The build runs at the lowest priority (nice 19), so that the
# tests get the processor whenever they want it; its output is shown when it has ended.
BUILD_PID="" BUILD_KIND="" BUILD_LOG=""
build_beside() {  # build_beside KIND TESTS: starts scripts/build.sh KIND in the background
  BUILD_KIND=$1 BUILD_LOG=$(mktemp)
  MERVANE_STAGE_SUFFIX=" (beside $2)" nice -n 19 "$ROOT/scripts/build.sh" "$1" >"$BUILD_LOG" 2>&1 &
  BUILD_PID=$!
}
build_wait() {  # build_wait: waits for the background build; fails as it failed
  local rc=0
  wait "$BUILD_PID" || rc=$?
  echo "== build $BUILD_KIND"
  cat "$BUILD_LOG"
  rm -f "$BUILD_LOG"
  BUILD_PID=""
  return $rc
}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A ThreadSanitizer report makes the program exit non-zero (code 66), which fails its test.
export TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1}
status=0
# Each run's test count ("NAME<tab>tests<tab>failed"), for the closing line; RUNLOG holds the
# output of the run under way.
COUNTS=$(mktemp) RUNLOG=$(mktemp)
trap 'rm -f "$LOG" "$MERVANE_STAGE_TIMES" "$COUNTS" "$RUNLOG"; [ -z "$BUILD_PID" ] || kill "$BUILD_PID" 2>/dev/null' EXIT
run() {  # run NAME DIR ctest-args...
  local name=$1 dir=$2; shift 2
  echo "== $name"
  # The sanitizer tree runs a program's tests in batches (cmake/MervaneTestBatches.cmake), each
  # batch one CTest entry that leaves its count of tests under Testing/batches.
  rm -rf "$dir/Testing/batches"
  seed_costs "$dir"
  timed "$name" ctest_in "$dir" "$@" || status=1
  count_tests "$name" "$dir"
}
# CTest starts the tests it knows to take longest first, from the times it kept of the last run
# in the tree (Testing/Temporary/CTestCostData.txt). A fresh tree has none: its long tests
# started late, and one core stayed idle while the last of them ran. scripts/test-costs/ holds
# those times as one full run measured them (test names and seconds; a test missing there counts
# as short, one gone from the suite is ignored); a tree without times of its own starts from them.
# Refresh them after a full run with scripts/test-costs/update.sh.
seed_costs() {  # seed_costs DIR
  local dir=$1 seed costs
  seed="$ROOT/scripts/test-costs/$(basename "$dir").txt"
  costs="$dir/Testing/Temporary/CTestCostData.txt"
  if [ -f "$seed" ] && [ ! -f "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    cp "$seed" "$costs"
  fi
}
ctest_in() {  # ctest_in DIR ctest-args...: the output also goes to the log and to $RUNLOG
  local dir=$1; shift
  (cd "$dir" && ctest -j "$JOBS" --output-on-failure "$@") | tee "$RUNLOG" | tee -a "$LOG"
  return "${PIPESTATUS[0]}"
}
count_tests() {  # count_tests NAME DIR: the run's tests, with each batch counted by its tests
  local name=$1 dir=$2 entries=0 failed=0 line
  line=$(grep -Eo 'tests passed, [0-9]+ tests failed out of [0-9]+' "$RUNLOG" | tail -n 1)
  [ -z "$line" ] || read -r failed entries <<<"$(awk '{print $3, $8}' <<<"$line")"
  local batches=0 btests=0 bpassed=0 bfailed=0
  if compgen -G "$dir/Testing/batches/*.count" >/dev/null; then
    read -r batches btests bpassed bfailed <<<"$(cat "$dir"/Testing/batches/*.count |
      awk '{n++; t+=$1; p+=$2; if ($2 < $1) f++} END{print n, t, p, f}')"
  fi
  local tests=$((entries - batches + btests)) nfailed=$((failed - bfailed + btests - bpassed))
  [ "$batches" -eq 0 ] || echo "$name: $tests tests in $entries CTest entries ($batches of them batches): $((tests - nfailed)) passed, $nfailed failed"
  printf '%s\t%d\t%d\n' "$name" "$tests" "$nfailed" >>"$COUNTS"
  # The tests of a failed batch that did not pass, named for the closing list.
  if compgen -G "$dir/Testing/batches/*.failed" >/dev/null; then
    cat "$dir"/Testing/batches/*.failed | sed 's/^/      (in a batch) /' >>"$LOG"
  fi
}
build_beside sanitize "release tests"
run "release tests" "$ROOT/build" --timeout 900 -LE ardour
build_wait || { echo "sanitizer build failed"; times_table; exit 1; }
# The ThreadSanitizer tree builds only the tests labelled "tsan" and what they run; any report
# fails them.
build_beside tsan "sanitizer tests"
run "sanitizer tests" "$ROOT/build-san" --timeout 1200 -LE fuzz
tsan_built=1
build_wait || { echo "thread sanitizer build failed"; tsan_built=0; status=1; }
# The fuzz targets alone: each runs for its time on a core of its own.
run "fuzz targets" "$ROOT/build-san" -L fuzz
[ "$tsan_built" -eq 0 ] || run "thread sanitizer tests" "$ROOT/build-tsan" --timeout 900 -L tsan
# The plug-in in Ardour last, alone on a machine where no other test runs any more, with its
# output shown (it reports each time Ardour died and was started again).
run "ardour" "$ROOT/build" --timeout 900 -L ardour -V
# One closing line over all the runs.
read -r all failed <<<"$(awk -F'\t' '{t+=$2; f+=$3} END{print t+0, f+0}' "$COUNTS")"
# Name the failed tests last, where a short tail of the output still shows them.
if [ "$failed" -ne 0 ]; then
  echo "failed tests:"
  grep -E '^[[:space:]]+[0-9]+ - |^      \(in a batch\) ' "$LOG" | sed 's/^[[:space:]]*/  /'
fi
times_table
echo "tests per run:"
awk -F'\t' '{printf "  %-28s %6d tests, %d failed\n", $1, $2, $3}' "$COUNTS"
echo "mervane: $((all - failed)) passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
[ "$format_status" -eq 0 ] || { echo "format check failed (see its output at the start)"; status=1; }
exit $status
