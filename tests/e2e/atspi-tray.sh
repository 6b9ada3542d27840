#!/usr/bin/env bash
# Whole-program check of what a screen reader hears in TokenTray's PIN dialogs: in a private
# desktop with the accessibility bus (at-spi-bus-launcher), a simulated key whose user PIN is still
# the default is plugged in; the default-PIN prompt and, after Enter (Yes), the PIN change dialog
# are read over AT-SPI (tests/e2e/atspi_dialog.py: the edits and buttons by the names heard) and
# walked for controls announced by a code name or by nothing (tests/e2e/atspi_walk.py); a PIN
# typed with xdotool into the PIN dialog's three fields must not reach the bus in any event, name
# or text (atspi_dialog.py --secret). Once in English and once in Chinese.
# Usage: tests/e2e/atspi-tray.sh BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

if [ "${1:-}" != "--in-desktop" ]; then
    bin=$(cd "${1:?usage: atspi-tray.sh BIN_DIR}" && pwd)
    for tool in xdotool /usr/libexec/at-spi-bus-launcher; do
        command -v "$tool" > /dev/null || [ -x "$tool" ] || { echo "atspi-tray: $tool is missing" >&2; exit 2; }
    done
    /usr/bin/python3 -c 'import pyatspi' || { echo "atspi-tray: python3-pyatspi is missing" >&2; exit 2; }
    export SIMTOKEN_HOME=${SIMTOKEN_HOME:-$(mktemp -d "${TMPDIR:-/tmp}/atspi-tray.XXXXXX")}
    exec "$source_dir/scripts/desktop-session.sh" --no-tray "$0" --in-desktop "$bin"
fi
bin=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/atspi-tray.XXXXXX")
pids=()
monitor=
cleanup() {
    if [ -n "$monitor" ]; then kill "$monitor" 2> /dev/null || true; fi
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 30 s for a command to print something; prints its first line.
wait_output() {
    local out
    for _ in $(seq 300); do
        out=$("$@" 2> /dev/null | head -n1 || true)
        [ -n "$out" ] && { echo "$out"; return 0; }
        sleep 0.1
    done
    return 1
}

# Gives the window $1 the keyboard and waits up to 20 s until TokenTray's window titled $2 is the
# active one on the accessibility bus: the toolkit has taken the focus, and keys go to it.
focus_window() {
    xdotool windowfocus --sync "$1" > /dev/null 2>&1 || true
    /usr/bin/python3 - "$2" << 'EOF'
import sys
import time

import pyatspi

deadline = time.time() + 20
while time.time() < deadline:
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != 'TokenTray':
            continue
        for window in app:
            try:
                if window.name == sys.argv[1] and window.getState().contains(pyatspi.STATE_ACTIVE):
                    sys.exit(0)
            except Exception:  # the window went away meanwhile
                pass
    time.sleep(0.1)
print('atspi-tray: %r did not become the active window' % sys.argv[1], file=sys.stderr)
sys.exit(1)
EOF
}

# Object names written in the sources: announced as a name, each is a code name.
grep -rhoP '(?:setObjectName\(Q(?:StringLiteral|Latin1String)\(|NamedLabel\(|NamedButton\(|NamedPinEdit\(|Named<\w+>\()"\K[^"]+' \
    "$source_dir/common" "$source_dir/monitor" | sort -u > "$work/code-names"
# The window class names the programs address each other by.
grep -hoP 'ClassName = QStringLiteral\("\K[^"]+' "$source_dir/common/instance/InstanceNames.h" >> "$work/code-names"

/usr/libexec/at-spi-bus-launcher --launch-immediately > /dev/null 2>&1 &
pids+=($!)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORM_PLUGIN_PATH
settings_dir="${XDG_CONFIG_HOME:-$HOME/.config}/TokenDesk"
mkdir -p "$settings_dir"

faults=0
pin=q7Zx9Wk2
# LANGUAGE_ID PROMPT_TITLE CHANGE_TITLE PROMPT_EXPECTED... -- CHANGE_EXPECTED...
read_dialogs() {
    local language=$1 prompt_title=$2 change_title=$3 serial="SIMA11Y$1"
    shift 3
    local prompt_expected=() change_expected=()
    while [ "$1" != "--" ]; do prompt_expected+=("$1"); shift; done
    shift
    change_expected=("$@")

    printf '[UserConfig]\nLanguageID=%s\nDefaultPINMode=1\nCertTips=0\nURLOpenMode=0\n' "$language" \
        > "$settings_dir/UserConfig.ini"
    "$bin/simtoken" create --serial "$serial" --default-pin > /dev/null
    "$bin/simtoken" remove "$serial" > /dev/null 2>&1 || true
    "$bin/TokenTray" > "$work/tokentray-$language.log" 2>&1 &
    monitor=$!
    # Ready when its command socket is there.
    wait_output find "$XDG_RUNTIME_DIR" -name tk8800_TrayIcon.cmd > /dev/null ||
        { echo "atspi-tray: the monitor did not start" >&2; cat "$work/tokentray-$language.log" >&2; exit 2; }
    "$bin/simtoken" insert "$serial" > /dev/null

    echo "== $language: default-PIN prompt"
    if ! /usr/bin/python3 "$here/atspi_dialog.py" TokenTray "$prompt_title" "${prompt_expected[@]}"; then
        faults=1
    fi
    /usr/bin/python3 "$here/atspi_walk.py" TokenTray "$work/code-names" || faults=1
    local window
    window=$(wait_output xdotool search --onlyvisible --name "^$prompt_title( |\$)") ||
        { echo "atspi-tray: no prompt window" >&2; exit 2; }
    focus_window "$window" "$prompt_title" || exit 2
    xdotool key Return # Yes has the focus

    echo "== $language: PIN change dialog"
    window=$(wait_output xdotool search --onlyvisible --name "^$change_title( |\$)") ||
        { echo "atspi-tray: no PIN change window" >&2; exit 2; }
    xdotool windowfocus --sync "$window" > /dev/null 2>&1 || true
    if ! /usr/bin/python3 "$here/atspi_dialog.py" --secret "$pin" TokenTray "$change_title" "${change_expected[@]}"; then
        faults=1
    fi
    /usr/bin/python3 "$here/atspi_walk.py" TokenTray "$work/code-names" || faults=1
    focus_window "$window" "$change_title" || exit 2
    xdotool key Escape
    kill "$monitor" 2> /dev/null || true
    wait "$monitor" 2> /dev/null || true
    monitor=
    "$bin/simtoken" remove "$serial" > /dev/null 2>&1 || true
}

read_dialogs 1033 "Information" "Change PIN" \
    "push button=Yes" "push button=No" "check box=Remind me next time" \
    "label=The USB key still uses its default PIN. Do you want to change it now?" -- \
    "password text=Old PIN" "password text=New PIN" "password text=Confirm new PIN" \
    "push button=OK" "push button=Cancel"
read_dialogs 2052 "提示" "修改口令" \
    "push button=是" "push button=否" "check box=下次提示" "label=USBKey口令为默认，是否进行修改" -- \
    "password text=原口令" "password text=新口令" "password text=确认新口令" \
    "push button=确定" "push button=取消"
exit $faults
