#!/usr/bin/env bash
# Per input of a fuzz target, the coverage features a run touches, the compare hooks it calls
# and its time, from the sanitizer tree (scripts/build.sh sanitize builds the target's object).
# Usage: scripts/fuzz-input-cost.sh NAME [-reps=N] [FILE...]   (default: the seeds of NAME)
# libFuzzer's bookkeeping after each run walks every feature the run touched; a compare hook's
# call costs as much as several instructions of the code around it. The time includes neither.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NAME=${1:?usage: $0 NAME [-reps=N] [FILE...]}
shift
TREE="$ROOT/build-san"
LINK=$(cd "$TREE" && ninja -t commands "fuzz/fuzz_$NAME" | tail -n 1)
OUT="$TREE/fuzz/cost_$NAME"
# The target's own link line, with this driver in place of libFuzzer's.
LINK=${LINK#: && }
LINK=${LINK% && :}
LINK=${LINK/-fsanitize=fuzzer /}
LINK=${LINK/-o fuzz\/fuzz_$NAME/-o $OUT}
(cd "$TREE" && clang++ -std=c++17 -O1 -fsanitize=address,undefined -c "$ROOT/scripts/fuzz-input-cost.cpp" \
  -o "$TREE/fuzz/fuzz-input-cost.o" && eval "$LINK $TREE/fuzz/fuzz-input-cost.o")
ARGS=("$@")
HAS_FILE=0
for a in "${ARGS[@]+"${ARGS[@]}"}"; do [[ $a == -* ]] || HAS_FILE=1; done
if [ $HAS_FILE = 0 ]; then ARGS+=("$ROOT"/fuzz/corpus/"$NAME"/*); fi
"$OUT" "${ARGS[@]}"
