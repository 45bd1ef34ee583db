#!/usr/bin/env bash
# Runs some tests of one GoogleTest program in one process (a batch: the sanitizer tree's CTest
# entries, cmake/MervaneTestBatches.cmake) and counts them.
#   gtest-batch.sh RESULTS NAME PROGRAM TEST...
# Writes RESULTS/NAME.count ("<tests> <passed>") and, when a test did not pass, RESULTS/NAME.failed
# with one test a line; scripts/test.sh adds these up. A test passed when the program said so
# ("[       OK ]", or "[  SKIPPED ]" as CTest counts a skipped test) and the program exited 0. A
# program that crashed fails the tests that had not passed by then; one that failed only at its
# exit (a sanitizer's leak report) fails the whole batch, since any of its tests may be the cause.
set -u
results=$1 name=$2 program=$3
shift 3
tests=("$@")
file=$results/${name//\//_}
mkdir -p "$results"
# Killed on its timeout, the batch counts as failed whole.
printf '%d 0\n' ${#tests[@]} >"$file.count"
printf '%s\n' "${tests[@]}" >"$file.failed"
filter=$(IFS=:; echo "${tests[*]}")
"$program" "--gtest_filter=$filter" 2>&1 | tee "$file.out"
rc=${PIPESTATUS[0]}
declare -A passed=()
while read -r t; do
  passed[$t]=1
done < <(sed -nE 's/.*\[ +(OK|SKIPPED) \] ([^ ]+)( \([0-9]+ ms\))?$/\2/p' "$file.out")
failed=()
for t in "${tests[@]}"; do
  [ -n "${passed[$t]:-}" ] || failed+=("$t")
done
if [ "$rc" -ne 0 ] && [ ${#failed[@]} -eq 0 ]; then
  echo "batch $name: every test passed, but the program exited with $rc (a report at its exit, above): its tests all count as failed"
  failed=("${tests[@]}")
fi
printf '%d %d\n' ${#tests[@]} $((${#tests[@]} - ${#failed[@]})) >"$file.count"
if [ ${#failed[@]} -ne 0 ]; then
  printf '%s\n' "${failed[@]}" >"$file.failed"
  echo "batch $name: ${#failed[@]} of ${#tests[@]} tests failed (exit code $rc):"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
rm -f "$file.failed" "$file.out"
exit 0
