#!/bin/bash
# Peak resident memory and threads of mervane-host playing one program (or every program of
# the banks): a chord of four notes for a second, rendered at the pace of a live host.
#
#   bench/program_memory.sh BUILD DATA [BANK [PROGRAM]]
#
# BUILD is a build tree (with tools/mervane-host and Mervane.framework), DATA a data folder
# (the build's own is BUILD/data). Prints one line per program: bank, program, peak resident
# kB (/usr/bin/time -v) and the most threads seen while it ran (/proc/PID/task, every 20 ms).
set -u
build=$1
data=$2
host="$build/tools/mervane-host/mervane-host"
engine="$build/Mervane.framework/Mervane"
measure() {
    local bank=$1 program=$2 log
    log=$(mktemp)
    /usr/bin/time -v -o "$log" "$host" --engine "$engine" --data "$data" --bank "$bank" --program "$program" \
        --note 48@0:1s --note 52@0:1s --note 55@0:1s --note 60@0:1s --duration 1.5s --realtime >/dev/null 2>&1 &
    local pid=$! threads=0 t child
    while kill -0 "$pid" 2>/dev/null; do
        child=$(pgrep -P "$pid" 2>/dev/null | head -1)
        if [ -n "$child" ]; then
            t=$(ls "/proc/$child/task" 2>/dev/null | wc -l)
            [ "$t" -gt "$threads" ] && threads=$t
        fi
        sleep 0.02
    done
    wait "$pid"
    local kb
    kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$log")
    rm -f "$log"
    printf '%s\t%s\t%s kB\t%s threads\n' "$bank" "$program" "$kb" "$threads"
}
if [ $# -ge 4 ]; then
    measure "$3" "$4"
    exit 0
fi
for dir in "$data"/Patches/*/; do
    bank=$(basename "$dir")
    [ $# -ge 3 ] && [ "$bank" != "$3" ] && continue
    count=$(ls "$dir" | grep -c '\.vmo$')
    for ((p = 0; p < count; p++)); do measure "$bank" "$p"; done
done
