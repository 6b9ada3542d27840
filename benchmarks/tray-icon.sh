#!/usr/bin/env bash
# Benchmark of how soon TokenTray's icon goes from a StatusNotifierItem tray after a key is pulled
# out (a script, not a test), in a private desktop with xfce4-panel's status tray
# (scripts/desktop-session.sh --sni-tray). Per round: `simtoken insert`, then `simtoken remove`,
# and from dbus-monitor's timestamps the time from the remove to
#   - the removal notification's Notify call,
#   - the watcher's StatusNotifierItemUnregistered signal (the host drops the icon then).
# Prints each round and the medians. A build without sanitizers gives the figures that matter.
# Usage: benchmarks/tray-icon.sh [BUILD_DIR] [ROUNDS]     (defaults: build-rel, 7)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = "--in-desktop" ]; then
    shift
    bin=$1 rounds=$2 work=$3
    key=SIM0000000000001
    now() { date +%s.%N; }
    median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) { print "n/a"; exit }
        if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
    text() { awk -F= -v k="$1" '$1 == k { sub(/^[^=]*=/, ""); print; exit }' "$bin/Languages/ZH_2052.lng" | tr -d '\r'; }
    removal=$(text K_Key_Remove)

    stdbuf -oL dbus-monitor --session \
        "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
        "type='signal',interface='org.kde.StatusNotifierWatcher'" \
        > "$work/bus.raw" 2> /dev/null &
    bus_pid=$!
    sleep 1 # dbus-monitor has no ready signal

    "$bin/simtoken" remove SIM0000000000002 > /dev/null
    "$bin/simtoken" remove "$key" > /dev/null
    "$bin/TokenTray" > "$work/tray.log" 2>&1 &
    tray=$!
    for _ in $(seq 300); do
        "$bin/tokenctl" send tk8800_TrayIcon "benchmark" > /dev/null 2>&1 && break
        sleep 0.1
    done

    # The events so far, one line each: "<time> notify <summary>", "<time> registered <item>" or
    # "<time> unregistered <item>".
    events() {
        awk '
            /^method call time=/ { split($3, t, "="); time = t[2]; kind = "notify"; n = 0; next }
            /^signal time=/ {
                split($2, t, "="); time = t[2]; n = 0
                if ($0 ~ /member=StatusNotifierItemUnregistered/) kind = "unregistered"
                else if ($0 ~ /member=StatusNotifierItemRegistered/) kind = "registered"
                else kind = ""
                next
            }
            /^   string "/ {
                n++; s = $0; sub(/^   string "/, "", s); sub(/"$/, "", s)
                if (kind == "notify" && n == 3) print time, "notify", s
                if (kind == "unregistered" && n == 1) print time, "unregistered", s
                if (kind == "registered" && n == 1) print time, "registered", s
            }' "$work/bus.raw"
    }
    # Waits until an event of kind $1 (and text $2 when given) comes after the first $3 events;
    # prints its time.
    wait_event() {
        local t
        for _ in $(seq 300); do
            t=$(events | tail -n +"$(($3 + 1))" | awk -v k="$1" -v s="$2" \
                '$2 == k && (s == "" || substr($0, index($0, k) + length(k) + 1) == s) { print $1; exit }')
            [ -n "$t" ] && { echo "$t"; return 0; }
            sleep 0.05
        done
        return 1
    }
    : > "$work/notice"; : > "$work/unregistered"
    for round in $(seq "$rounds"); do
        lines=$(events | wc -l)
        "$bin/simtoken" insert "$key" > /dev/null
        wait_event registered "" "$lines" > /dev/null || { echo "tray-icon.sh: the icon did not appear" >&2; break; }
        sleep 5 # arrival search and registration are over
        lines=$(events | wc -l)
        t0=$(now); "$bin/simtoken" remove "$key" > /dev/null
        tn=$(wait_event notify "$removal" "$lines") || { echo "tray-icon.sh: no removal notification" >&2; break; }
        tu=$(wait_event unregistered "" "$lines") || { echo "tray-icon.sh: the icon did not go" >&2; break; }
        ms() { [ -n "$1" ] && awk -v a="$1" -v b="$t0" 'BEGIN { printf "%.0f", (a - b) * 1000 }' || echo n/a; }
        echo "$(ms "$tn")" >> "$work/notice"; echo "$(ms "$tu")" >> "$work/unregistered"
        printf 'round %d: notice %s ms, icon unregistered %s ms\n' "$round" "$(ms "$tn")" "$(ms "$tu")"
        sleep 4 # the clean-up timer (3 s) ends before the next plug
    done
    printf 'median of %d: notice %s ms, icon unregistered %s ms\n' \
        "$(wc -l < "$work/unregistered")" "$(median < "$work/notice")" "$(median < "$work/unregistered")"
    kill -TERM "$tray" 2> /dev/null || true
    wait "$tray" 2> /dev/null || true
    kill "$bus_pid" 2> /dev/null || true
    exit 0
fi

build=${1:-${BUILD_DIR:-$here/build-rel}}
rounds=${2:-7}
bin="$build/bin"
for f in TokenTray simtoken tokenctl libsimtoken-pkcs11.so APPInfo.ini; do
    [ -e "$bin/$f" ] || { echo "tray-icon.sh: $bin/$f is missing; build the project first" >&2; exit 1; }
done
command -v dbus-monitor > /dev/null || { echo "tray-icon.sh: dbus-monitor is missing" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tokentray-icon.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
       XDG_RUNTIME_DIR="$work/runtime" SIMTOKEN_HOME="$work/store" QT_QPA_PLATFORM=xcb
unset KEYLOG_DIR
"$bin/simtoken" demo > /dev/null
echo "TokenTray icon benchmark: $bin, $rounds rounds, xfce4-panel's status tray"
"$here/scripts/desktop-session.sh" --sni-tray "$0" --in-desktop "$bin" "$rounds" "$work"
