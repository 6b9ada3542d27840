#!/usr/bin/env bash
# Start-up benchmark of TokenDesk on the simulated key (a script, not a test).
# Prints medians over RUNS starts: time to the window's first showing, time until the key tree
# holds the keys, and the peak resident memory; once with the two demo keys plugged in and once
# with no key. The program writes its own timestamps (TOKENDESK_TRACE_STARTUP=1); times are
# measured from the moment the script starts the process.
# Usage: benchmarks/startup.sh [BUILD_DIR] [RUNS]     (defaults: build, 7)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${BUILD_DIR:-$here/build}}
runs=${2:-7}
bin="$build/bin"
for f in TokenDesk simtoken tokenctl libsimtoken-pkcs11.so APPInfo.ini; do
    [ -e "$bin/$f" ] || { echo "startup.sh: $bin/$f is missing; build the project first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tokendesk-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# An application folder of its own: the program, its libraries and data, and the shipped
# APPInfo.ini without the monitor, so only the manager is measured.
app="$work/app"
mkdir -p "$app"
cp "$bin/TokenDesk" "$app/"
for f in "$bin"/*.so* "$bin/Languages" "$bin/res"; do
    [ -e "$f" ] && ln -s "$f" "$app/"
done
grep -v -i '^APPMonName=' "$bin/APPInfo.ini" > "$app/APPInfo.ini"

mkdir -p "$work/home" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
       XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen TOKENDESK_TRACE_STARTUP=1
unset KEYLOG_DIR

now_ms() { date +%s%3N; }
median() { sort -n | awk '{ a[NR] = $1 } END { if (NR == 0) { print "n/a"; exit }
    if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

# One start: prints "shown_ms keys_ms peak_kb".
one_run() { # EXPECTED_KEYS
    local expected=$1 log="$work/trace.log" start pid shown keys peak
    : > "$log"
    start=$(now_ms)
    "$app/TokenDesk" 2> "$log" > /dev/null &
    pid=$!
    for _ in $(seq 1 300); do
        grep -q "tokendesk-trace keys .* count=$expected" "$log" && break
        sleep 0.05
    done
    sleep 0.5 # let the window settle before reading the memory high-water mark
    peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2> /dev/null || echo 0)
    "$bin/tokenctl" send TTK8800_Mgr CLOSE > /dev/null 2>&1 || kill "$pid"
    wait "$pid" || true
    shown=$(awk '$2 == "shown" { print $3; exit }' "$log")
    keys=$(awk -v n="count=$expected" '$2 == "keys" && $4 == n { print $3; exit }' "$log")
    [ -n "$shown" ] && [ -n "$keys" ] || { echo "startup.sh: a run gave no timestamps" >&2; cat "$log" >&2; exit 1; }
    echo "$((shown - start)) $((keys - start)) ${peak:-0}"
}

measure() { # LABEL EXPECTED_KEYS
    local label=$1 expected=$2 results="$work/results"
    : > "$results"
    for _ in $(seq 1 "$runs"); do
        one_run "$expected" >> "$results"
    done
    printf '%-12s first showing %6s ms   tree holds the keys %6s ms   peak memory %6s MiB\n' "$label" \
        "$(cut -d' ' -f1 "$results" | median)" "$(cut -d' ' -f2 "$results" | median)" \
        "$(cut -d' ' -f3 "$results" | median | awk '{ printf "%.1f", $1 / 1024 }')"
}

echo "TokenDesk start-up, medians of $runs runs ($(nproc) CPUs, QT_QPA_PLATFORM=offscreen)"
export SIMTOKEN_HOME="$work/store-demo"
"$bin/simtoken" demo > /dev/null
measure "two keys" 2
export SIMTOKEN_HOME="$work/store-empty"
mkdir -p "$SIMTOKEN_HOME"
measure "no key" 0
