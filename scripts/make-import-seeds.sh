#!/usr/bin/env bash
# Regenerates the seed corpora of the fuzz targets sf2 and sfz from the tests' fixture writers.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
c++ -std=c++17 -O1 -I "$ROOT/tests/support" -o "$TMP/seedgen" "$ROOT/scripts/make-import-seeds.cpp" \
  "$ROOT/tests/support/Sf2Fixture.cpp"
mkdir -p "$ROOT/fuzz/corpus/sf2" "$ROOT/fuzz/corpus/sfz"
"$TMP/seedgen" "$ROOT/fuzz/corpus"
