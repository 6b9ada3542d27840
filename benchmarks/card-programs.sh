#!/usr/bin/env bash
# Benchmark of both programs on the card stack (a script, not a test): the simulated key as a PIV
# card in vsmartcard-vpcd's reader, pcscd, and OpenSC's PKCS#11 module named by APPInfo.ini, in a
# private pcscd session (scripts/pcscd-session.sh) and a private desktop
# (scripts/desktop-session.sh). Prints medians over ROUNDS of:
#   - the floor: `simtoken card insert` -> `pkcs11-tool -L` (OpenSC) lists a token, and
#     `simtoken card remove` -> it lists none: what the stack itself takes;
#   - `simtoken card insert` -> TokenTray's arrival notification (its Notify call on the session
#     bus), and `simtoken card remove` -> its removal notification;
#   - with the card in: one `pkcs11-tool -L` run (its floor), and TokenDesk's start -> its key tree
#     holding the card (the program's own trace, TOKENDESK_TRACE_STARTUP=1).
# and each against its goal: arrival <= floor + 1.2 s, removal <= floor + 1.6 s, TokenDesk start
# -> tree <= floor + 1 s. A build without sanitizers gives the figures that matter.
# Usage: benchmarks/card-programs.sh [BUILD_DIR] [ROUNDS]     (defaults: build, 5; needs root for the
# private pcscd, else the machine's pcscd must have the vpcd readers)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
opensc=${OPENSC_MODULE:-/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so}

if [ "${1:-}" = "--in-desktop" ]; then
    shift
    bin=$1 rounds=$2 work=$3 app=$4
    key=SIM0000000000001
    now() { date +%s.%N; }
    median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) { print "n/a"; exit }
        if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
    ms() { median < "$1" | awk '{ if ($1 == "n/a") print "n/a"; else printf "%.0f", $1 * 1000 }'; }
    text() { awk -F= -v k="$1" '$1 == k { sub(/^[^=]*=/, ""); print; exit }' "$bin/Languages/ZH_2052.lng" | tr -d '\r'; }
    arrival=$(text K_Key_Arrival)
    removal=$(text K_Key_Remove)
    listed() { pkcs11-tool --module "$opensc" -L 2> /dev/null | grep -q 'token label'; }
    # Polls until $1 (a command) succeeds, at most 30 s; prints the time it did.
    until_true() {
        local end=$((SECONDS + 30))
        while [ $SECONDS -lt $end ]; do
            if "$@"; then now; return 0; fi
            sleep 0.02
        done
        return 1
    }
    not_listed() { ! listed; }

    stdbuf -oL dbus-monitor --session \
        "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
        > "$work/notify.raw" 2> /dev/null &
    monitor_pid=$!
    sleep 1 # dbus-monitor has no ready signal; it only has to listen before the first card
    notify_log() {
        awk '/^method call time=/ { split($3, t, "="); time = t[2]; n = 0; next }
             /^   string "/ { n++; if (n == 3) { s = $0; sub(/^   string "/, "", s); sub(/"$/, "", s); print time, s } }' \
            "$work/notify.raw"
    }
    wait_notify() { # TEXT LINES_BEFORE
        local t
        for _ in $(seq 600); do
            t=$(notify_log | tail -n +"$(($2 + 1))" | awk -v s="$1" 'substr($0, index($0, " ") + 1) == s { print $1; exit }')
            [ -n "$t" ] && { echo "$t"; return 0; }
            sleep 0.05
        done
        return 1
    }
    : > "$work/floor-in"; : > "$work/floor-out"; : > "$work/arrive"; : > "$work/remove"
    : > "$work/floor-list"; : > "$work/desk"; : > "$work/desk-shown"; : > "$work/desk-tree"

    # The floor, without the programs running (they would share the card with pkcs11-tool).
    for _ in $(seq "$rounds"); do
        t0=$(now); "$bin/simtoken" card insert "$key" > /dev/null
        t1=$(until_true listed) || { echo "card-programs.sh: pkcs11-tool never listed the card" >&2; exit 1; }
        awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }' >> "$work/floor-in"
        # One listing with the card in: the floor of a program's start.
        t0=$(now); listed; t1=$(now)
        awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }' >> "$work/floor-list"
        t0=$(now); "$bin/simtoken" card remove "$key" > /dev/null
        t1=$(until_true not_listed) || { echo "card-programs.sh: pkcs11-tool kept listing the card" >&2; exit 1; }
        awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }' >> "$work/floor-out"
    done

    "$app/TokenTray" > "$work/tray.log" 2>&1 &
    tray=$!
    for _ in $(seq 300); do
        "$bin/tokenctl" send tk8800_TrayIcon "benchmark" > /dev/null 2>&1 && break
        sleep 0.1
    done
    for _ in $(seq "$rounds"); do
        lines=$(notify_log | wc -l)
        t0=$(now); "$bin/simtoken" card insert "$key" > /dev/null
        t1=$(wait_notify "$arrival" "$lines") || { echo "card-programs.sh: no arrival notification" >&2; notify_log >&2; tail -20 "$work/tray.log" >&2; "$bin/simtoken" card remove "$key" > /dev/null; break; }
        awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }' >> "$work/arrive"
        sleep 5 # the arrival's one-shot timers and registration settle before the removal
        lines=$(notify_log | wc -l)
        t0=$(now); "$bin/simtoken" card remove "$key" > /dev/null
        t1=$(wait_notify "$removal" "$lines") || { echo "card-programs.sh: no removal notification" >&2; break; }
        awk -v a="$t1" -v b="$t0" 'BEGIN { print a - b }' >> "$work/remove"
        sleep 4 # the clean-up timer (3 s) ends before the next card
    done
    kill -TERM "$tray" 2> /dev/null || true
    wait "$tray" 2> /dev/null || true

    # TokenDesk's start with the card in, the monitor not running.
    "$bin/simtoken" card insert "$key" > /dev/null
    until_true listed > /dev/null
    for _ in $(seq "$rounds"); do
        start=$(date +%s%3N)
        TOKENDESK_TRACE_STARTUP=1 "$app/TokenDesk" > /dev/null 2> "$work/desk.log" &
        desk=$!
        keys=""
        for _ in $(seq 600); do
            keys=$(awk '$1 == "tokendesk-trace" && $2 == "keys" && $4 == "count=1" { print $3; exit }' "$work/desk.log")
            shown=$(awk '$1 == "tokendesk-trace" && $2 == "shown" { print $3; exit }' "$work/desk.log")
            [ -n "$keys" ] && break
            sleep 0.02
        done
        kill -TERM "$desk" 2> /dev/null || true
        wait "$desk" 2> /dev/null || true
        [ -n "$keys" ] || { echo "card-programs.sh: TokenDesk never listed the card" >&2; sed 's/^/  /' "$work/desk.log" >&2; break; }
        echo "$(( keys - start ))" | awk '{ print $1 / 1000 }' >> "$work/desk"
        # Where the start's time goes: up to the first showing of the window, and from there to
        # the tree (which holds the Parts' 300 ms and 500 ms waits).
        echo "$(( shown - start ))" | awk '{ print $1 / 1000 }' >> "$work/desk-shown"
        echo "$(( keys - shown ))" | awk '{ print $1 / 1000 }' >> "$work/desk-tree"
    done
    "$bin/simtoken" card remove "$key" > /dev/null

    fi=$(ms "$work/floor-in") fo=$(ms "$work/floor-out") fl=$(ms "$work/floor-list")
    ar=$(ms "$work/arrive") re=$(ms "$work/remove") de=$(ms "$work/desk")
    verdict() { # VALUE FLOOR ALLOWANCE_MS
        if [ "$1" = n/a ] || [ "$2" = n/a ]; then echo "n/a"; return; fi
        if [ "$1" -le $(( $2 + $3 )) ]; then echo "goal met (<= $(( $2 + $3 )) ms)"; else echo "goal missed (> $(( $2 + $3 )) ms)"; fi
    }
    echo "medians of $rounds rounds:"
    echo "  floor: card in -> pkcs11-tool -L lists it        ${fi} ms"
    echo "  floor: card out -> pkcs11-tool -L lists none     ${fo} ms"
    echo "  floor: one pkcs11-tool -L with the card in       ${fl} ms"
    echo "  card in -> TokenTray's arrival notification      ${ar} ms  $(verdict "$ar" "$fi" 1200)"
    echo "  card out -> TokenTray's removal notification     ${re} ms  $(verdict "$re" "$fo" 1600)"
    echo "  TokenDesk start -> key tree with the card        ${de} ms  $(verdict "$de" "$fl" 1000)"
    echo "    of which start -> window first shown           $(ms "$work/desk-shown") ms"
    echo "    and window shown -> tree (the 300 ms wait; no SKF pause) $(ms "$work/desk-tree") ms"
    kill "$monitor_pid" 2> /dev/null || true
    exit 0
fi

build=${1:-${BUILD_DIR:-$here/build}}
rounds=${2:-5}
bin=$(cd "$build/bin" && pwd)
for f in TokenTray TokenDesk simtoken tokenctl; do
    [ -e "$bin/$f" ] || { echo "card-programs.sh: $bin/$f is missing; build the project first" >&2; exit 1; }
done
[ -e "$opensc" ] || { echo "card-programs.sh: OpenSC's module $opensc is missing (opensc-pkcs11)" >&2; exit 1; }
for tool in dbus-monitor pkcs11-tool; do
    command -v "$tool" > /dev/null || { echo "card-programs.sh: $tool is missing" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/card-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# An application folder whose APPInfo.ini names OpenSC's module as PKCS11Lib and CSPLib, with no
# SKF library.
app="$work/app"
mkdir -p "$app"
cp "$bin/TokenTray" "$bin/TokenDesk" "$app/"
for f in "$bin"/*.so* "$bin/Languages" "$bin/res"; do
    [ -e "$f" ] && ln -s "$f" "$app/"
done
printf '[APPLib]\nPKCS11Lib=%s\nCSPLib=%s\nSKFLib=\nCSPName=opensc\n[UserInfo]\nCfgPath=TokenDeskCard\n[APPFlag]\nPID=0x3000|0x3001\nRegCertMode=0\nAPPMgrName=TokenDesk\n' \
    "$opensc" "$opensc" > "$app/APPInfo.ini"
mkdir -p "$work/home" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
       XDG_RUNTIME_DIR="$work/runtime" SIMTOKEN_HOME="$work/store" QT_QPA_PLATFORM=xcb \
       ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
unset KEYLOG_DIR
"$bin/simtoken" demo > /dev/null
echo "card benchmark: $bin, $rounds rounds, OpenSC module $opensc"
"$here/scripts/pcscd-session.sh" "$here/scripts/desktop-session.sh" "$0" --in-desktop "$bin" "$rounds" "$work" "$app"
