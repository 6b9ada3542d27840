#!/usr/bin/env bash
# Benchmark of the tray monitor TokenTray on the simulated key (a script, not a test), run in a
# private desktop (scripts/desktop-session.sh: Xvfb, a private session bus, dunst, trayer).
# Prints:
#   - medians over ROUNDS of the time from `simtoken insert` to the arrival notification's Notify
#     call reaching the session bus, and from `simtoken remove` to the removal notification's,
#     read from dbus-monitor's timestamps;
#   - the idle cost over IDLE_S seconds of a monitor with both demo keys plugged in: CPU time,
#     wake-ups of its main thread (where its timers run; with no timer running it sleeps
#     throughout) and of all its threads, resident memory.
# A build without sanitizers gives the figures that matter (e.g. RelWithDebInfo).
# Usage: benchmarks/monitor.sh [BUILD_DIR] [ROUNDS] [IDLE_S]     (defaults: build, 7, 60)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = "--in-desktop" ]; then
    shift
    bin=$1 rounds=$2 idle_s=$3 work=$4
    key=SIM0000000000001
    now() { date +%s.%N; }
    median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) { print "n/a"; exit }
        if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
    # Texts of the chosen language (the built-in one: Chinese).
    text() { awk -F= -v k="$1" '$1 == k { sub(/^[^=]*=/, ""); print; exit }' "$bin/Languages/ZH_2052.lng" | tr -d '\r'; }
    arrival=$(text K_Key_Arrival)
    removal=$(text K_Key_Remove)

    # Every Notify call on the bus, as dbus-monitor prints it (line-buffered into a file).
    stdbuf -oL dbus-monitor --session \
        "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
        > "$work/notify.raw" 2> /dev/null &
    monitor_pid=$!
    sleep 1 # dbus-monitor has no ready signal; it only has to be listening before the first plug

    "$bin/simtoken" remove SIM0000000000002 > /dev/null
    "$bin/simtoken" remove "$key" > /dev/null
    "$bin/TokenTray" > "$work/tray.log" 2>&1 &
    tray=$!
    # Ready when it takes commands.
    for _ in $(seq 300); do
        "$bin/tokenctl" send tk8800_TrayIcon "benchmark" > /dev/null 2>&1 && break
        sleep 0.1
    done

    # The Notify calls so far, one line each: "<time> <summary>" (the summary is the third
    # string argument: app name, icon, summary).
    notify_log() {
        awk '/^method call time=/ { split($3, t, "="); time = t[2]; n = 0; next }
             /^   string "/ { n++; if (n == 3) { s = $0; sub(/^   string "/, "", s); sub(/"$/, "", s); print time, s } }' \
            "$work/notify.raw"
    }
    # Waits until a Notify with text $1 comes after the first $2 calls; prints its time.
    wait_notify() {
        local t
        for _ in $(seq 200); do
            t=$(notify_log | tail -n +"$(($2 + 1))" | awk -v s="$1" 'substr($0, index($0, " ") + 1) == s { print $1; exit }')
            [ -n "$t" ] && { echo "$t"; return 0; }
            sleep 0.05
        done
        return 1
    }
    : > "$work/arrive" ; : > "$work/remove"
    for _ in $(seq "$rounds"); do
        lines=$(notify_log | wc -l)
        t0=$(now); "$bin/simtoken" insert "$key" > /dev/null
        t1=$(wait_notify "$arrival" "$lines") || { echo "monitor.sh: no arrival notification" >&2; break; }
        awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }' >> "$work/arrive"
        sleep 5 # let the arrival's one-shot timers and registration settle before the removal
        lines=$(notify_log | wc -l)
        t0=$(now); "$bin/simtoken" remove "$key" > /dev/null
        t1=$(wait_notify "$removal" "$lines") || { echo "monitor.sh: no removal notification" >&2; break; }
        awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }' >> "$work/remove"
        sleep 5 # the clean-up timer (3 s) ends before the next plug
    done
    printf 'arrival: simtoken insert -> Notify on the bus, median of %d: %.0f ms\n' \
        "$(wc -l < "$work/arrive")" "$(median < "$work/arrive" | awk '{ print $1 * 1000 }')"
    printf 'removal: simtoken remove -> Notify on the bus, median of %d: %.0f ms\n' \
        "$(wc -l < "$work/remove")" "$(median < "$work/remove" | awk '{ print $1 * 1000 }')"

    # Idle with both keys plugged in.
    "$bin/simtoken" insert "$key" > /dev/null
    "$bin/simtoken" insert SIM0000000000002 > /dev/null
    sleep 10 # arrival search, registration and one-shot timers are over well before this
    hz=$(getconf CLK_TCK)
    cpu() { awk '{ print $14 + $15 }' "/proc/$tray/stat"; }
    switches() { # TASK_DIR
        awk '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ { s += $2 } END { print s }' "$1/status"
    }
    all_switches() { local s=0 t; for t in "/proc/$tray/task/"*; do s=$((s + $(switches "$t"))); done; echo $s; }
    c0=$(cpu); m0=$(switches "/proc/$tray/task/$tray"); a0=$(all_switches); threads0=$(find "/proc/$tray/task" -mindepth 1 -maxdepth 1 | wc -l)
    sleep "$idle_s"
    c1=$(cpu); m1=$(switches "/proc/$tray/task/$tray"); a1=$(all_switches)
    printf 'idle %ss, two keys plugged: CPU %s ms; wake-ups: main thread %s, all %s threads %s\n' \
        "$idle_s" "$(( (c1 - c0) * 1000 / hz ))" "$((m1 - m0))" "$threads0" "$((a1 - a0))"
    awk '/^VmRSS|^VmHWM/ { printf "%s %d KiB  ", $1, $2 } END { print "" }' "/proc/$tray/status"

    kill -TERM "$tray" 2> /dev/null || true
    wait "$tray" 2> /dev/null || true
    kill "$monitor_pid" 2> /dev/null || true
    exit 0
fi

build=${1:-${BUILD_DIR:-$here/build}}
rounds=${2:-7}
idle_s=${3:-60}
bin="$build/bin"
for f in TokenTray simtoken tokenctl libsimtoken-pkcs11.so APPInfo.ini; do
    [ -e "$bin/$f" ] || { echo "monitor.sh: $bin/$f is missing; build the project first" >&2; exit 1; }
done
command -v dbus-monitor > /dev/null || { echo "monitor.sh: dbus-monitor is missing" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tokentray-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
       XDG_RUNTIME_DIR="$work/runtime" SIMTOKEN_HOME="$work/store" QT_QPA_PLATFORM=xcb
unset KEYLOG_DIR
"$bin/simtoken" demo > /dev/null
echo "TokenTray benchmark: $bin, $rounds rounds, ${idle_s}s idle"
"$here/scripts/desktop-session.sh" "$0" --in-desktop "$bin" "$rounds" "$idle_s" "$work"
