#!/usr/bin/env bash
# How fast a libFuzzer target of the sanitizer tree runs, from a fresh copy of its seeds, on
# one core. Usage: scripts/fuzz-rate.sh NAME [CORE] [SECONDS] [SESSIONS]
#   NAME      the target (fuzz/NAME.cpp, binary build-san/fuzz/fuzz_NAME; BIN overrides it)
#   CORE      the core it runs on (default 1)
#   SECONDS   length of each session (default 15)
#   SESSIONS  sessions in turn (default 3)
# Each session prints its executed units per wall second (what -max_total_time gives) and per
# second of processor time (user + system), which a busy machine inflates far less; the last
# line gives the medians. The seeds are copied into a new folder per session, so the sessions
# start alike and the corpus in the tree is never written.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
NAME=${1:?usage: $0 NAME [CORE] [SECONDS] [SESSIONS]}
CORE=${2:-1}
SECONDS_EACH=${3:-15}
SESSIONS=${4:-3}
BIN=${BIN:-$ROOT/build-san/fuzz/fuzz_$NAME}
SEEDS=$ROOT/fuzz/corpus/$NAME
[ -x "$BIN" ] || { echo "no target $BIN (scripts/build.sh sanitize builds it)" >&2; exit 2; }
[ -d "$SEEDS" ] || { echo "no seeds in $SEEDS" >&2; exit 2; }
TICKS=$(getconf CLK_TCK)
walls=() cpus=()
for s in $(seq 1 "$SESSIONS"); do
  work=$(mktemp -d)
  cp "$SEEDS"/* "$work"/
  log=$(mktemp)
  # Processor time of the session: the children's user + system ticks around it.
  c0=$(awk '{print $16 + $17}' "/proc/$$/stat")
  (cd "$work" && taskset -c "$CORE" "$BIN" "$work" -max_total_time="$SECONDS_EACH" -print_final_stats=1 \
     -rss_limit_mb=2048 -timeout=10 >/dev/null 2>"$log") || true
  c1=$(awk '{print $16 + $17}' "/proc/$$/stat")
  units=$(grep -a 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  rm -rf "$work" "$log"
  [ -n "$units" ] || { echo "session $s: no final stats (did the target crash?)" >&2; exit 1; }
  wall=$((units / SECONDS_EACH))
  cpu=$(awk -v u="$units" -v t=$((c1 - c0)) -v hz="$TICKS" 'BEGIN { printf "%d", (t > 0 ? u * hz / t : 0) }')
  walls+=("$wall") cpus+=("$cpu")
  echo "session $s: $units units, $wall per second, $cpu per processor second"
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo "$NAME: median $(median "${walls[@]}") per second, $(median "${cpus[@]}") per processor second"
