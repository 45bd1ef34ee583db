#!/usr/bin/env bash
# Copies the test times CTest kept in the trees of the last full run (scripts/test.sh) into
# scripts/test-costs/, where a fresh tree starts from them: each test's name, its run count (1)
# and its seconds, longest first; the list of the last run's failed tests is left out.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
for tree in build build-san build-tsan; do
  costs="$ROOT/$tree/Testing/Temporary/CTestCostData.txt"
  [ -f "$costs" ] || { echo "no test times in $tree" >&2; continue; }
  awk '$0 == "---" {exit} NF == 3 {printf "%s 1 %.2f\n", $1, $3}' "$costs" | sort -k3,3gr -k1,1 \
    >"$ROOT/scripts/test-costs/$tree.txt"
  echo "$tree: $(wc -l <"$ROOT/scripts/test-costs/$tree.txt") tests"
done
