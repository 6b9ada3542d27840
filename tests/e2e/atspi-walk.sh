#!/usr/bin/env bash
# Whole-program check of what a screen reader meets: TokenDesk on the simulated key's demo keys in
# a private desktop with the accessibility bus (at-spi-bus-launcher), walked over AT-SPI on each
# page the keyboard reaches from the key tree (tests/e2e/atspi_walk.py). Fails when a control is
# announced by a code name (an object name from the sources) or by nothing, and when a PIN typed
# with xdotool into a page's PIN fields (login, PIN change) reaches the bus in any event, name or
# text (tests/e2e/atspi_dialog.py --secret).
# Usage: tests/e2e/atspi-walk.sh BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

if [ "${1:-}" != "--in-desktop" ]; then
    bin=$(cd "${1:?usage: atspi-walk.sh BIN_DIR}" && pwd)
    for tool in xdotool /usr/libexec/at-spi-bus-launcher; do
        command -v "$tool" > /dev/null || [ -x "$tool" ] || { echo "atspi-walk: $tool is missing" >&2; exit 2; }
    done
    /usr/bin/python3 -c 'import pyatspi' || { echo "atspi-walk: python3-pyatspi is missing" >&2; exit 2; }
    export SIMTOKEN_HOME=${SIMTOKEN_HOME:-$(mktemp -d "${TMPDIR:-/tmp}/atspi-walk.XXXXXX")}
    "$bin/simtoken" demo > /dev/null
    exec "$source_dir/scripts/desktop-session.sh" --no-tray "$0" --in-desktop "$bin"
fi
bin=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/atspi-walk.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Object names written in the sources: announced as a name, each is a code name.
grep -rhoP '(?:setObjectName\(Q(?:StringLiteral|Latin1String)\(|NamedLabel\(|MakeAction\(|PinEdit\(|ReportList\(|MakeButton\(|Named<\w+>\()"\K[^"]+' \
    "$source_dir/manager" "$source_dir/common" "$source_dir/monitor" | sort -u > "$work/code-names"
# The window class names the programs address each other by.
grep -hoP 'ClassName = QStringLiteral\("\K[^"]+' "$source_dir/common/instance/InstanceNames.h" >> "$work/code-names"
for i in $(seq 1 10); do echo "SpeedButton$i"; done >> "$work/code-names"

/usr/libexec/at-spi-bus-launcher --launch-immediately > /dev/null 2>&1 &
pids+=($!)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORM_PLUGIN_PATH
"$bin/TokenDesk" > "$work/tokendesk.log" 2>&1 &
pids+=($!)

window=
for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --class TokenDesk 2> /dev/null | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "atspi-walk: TokenDesk did not show" >&2; cat "$work/tokendesk.log" >&2; exit 2; }
sleep 3 # the key search after the first showing
xdotool windowactivate --sync "$window" > /dev/null 2>&1 || xdotool windowfocus "$window" || true

faults=0
check() { # PAGE_LABEL
    if ! /usr/bin/python3 "$here/atspi_walk.py" TokenDesk "$work/code-names" > "$work/walk" 2>&1; then
        echo "== $1" && cat "$work/walk"
        faults=1
    else
        echo "== $1: $(tail -n1 "$work/walk")"
    fi
}
# Types a PIN into the PIN fields of the page shown, if it has any, and listens to the bus.
pin=q7Zx9Wk2
secret_check() { # PAGE_LABEL
    if ! /usr/bin/python3 "$here/atspi_dialog.py" --secret "$pin" TokenDesk '*' > "$work/secret" 2>&1; then
        echo "== $1: PIN fields" && grep -v "^  [a-z ]* '" "$work/secret"
        faults=1
    elif grep -q 'insertions announced' "$work/secret"; then
        echo "== $1: $(grep -c 'insertions announced' "$work/secret") PIN field(s) typed into, no PIN character on the bus"
    fi
}
check "start"
# The key tree has the focus: each Down shows the next node's page (the key, its PIN, its name,
# its certificates, ...), the last ones those of the second key and the system check.
for step in $(seq 1 14); do
    xdotool key --window "$window" Down
    sleep 0.5
    check "tree node $step"
done
# The PIN change page of the first key: its three PIN fields (the focus stays in them afterwards).
xdotool key --window "$window" Home
sleep 0.5
for _ in 1 2; do
    xdotool key --window "$window" Down
    sleep 0.5
done
secret_check "PIN change page"

exit $faults
