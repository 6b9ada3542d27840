#!/usr/bin/env bash
# Whole-program check of what a screen reader meets: TokenDesk on the simulated key's demo keys in
# a private desktop with the accessibility bus (at-spi-bus-launcher), driven by the keyboard and
# read over AT-SPI (tests/e2e/atspi_desk.py), once in Chinese and once in English: every page the
# key tree reaches is walked for controls announced by a code name or by nothing, opening a key
# node is announced, a PIN typed into the login and PIN change fields never reaches the bus, the
# certificate tree's leaves are not expanded, the certificate dialog reads its general fields and
# names its detail controls, and the key tree says its current node when the focus comes back.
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
# An application folder of TokenDesk's own that starts no tray monitor: the monitor's questions
# (a root certificate to trust) would take the keyboard from the window under test.
app="$work/app"
mkdir -p "$app"
ln "$bin/TokenDesk" "$app/" 2> /dev/null || cp "$bin/TokenDesk" "$app/"
for name in "$bin"/*.so* "$bin/Languages" "$bin/res"; do ln -s "$name" "$app/"; done
sed 's/^APPMonName=.*/APPMonName=/' "$bin/APPInfo.ini" > "$app/APPInfo.ini"

settings_dir="${XDG_CONFIG_HOME:-$HOME/.config}/TokenDesk"
mkdir -p "$settings_dir"
faults=0
# LANGUAGE_ID CERTIFICATE_LABEL...
read_desk() {
    local language=$1
    shift
    printf '[UserConfig]\nLanguageID=%s\nDefaultPINMode=0\n' "$language" > "$settings_dir/UserConfig.ini"
    "$app/TokenDesk" > "$work/tokendesk-$language.log" 2>&1 &
    local desk=$!
    pids+=("$desk")
    local window=
    for _ in $(seq 300); do
        window=$(xdotool search --onlyvisible --pid "$desk" 2> /dev/null | head -n1 || true)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "atspi-walk: TokenDesk did not show" >&2; cat "$work/tokendesk-$language.log" >&2; exit 2; }
    xdotool windowfocus --sync "$window" > /dev/null 2>&1 || true
    echo "== $language"
    if ! TOKENDESK_WINDOW=$window /usr/bin/python3 "$here/atspi_desk.py" "$work/code-names" 12345678 "$@"; then
        faults=1
        tail -n 20 "$work/tokendesk-$language.log"
    fi
    kill "$desk" 2> /dev/null || true
    wait "$desk" 2> /dev/null || true
}
read_desk 2052 "颁发给：" "颁发者：" "有效期从：" "到："
read_desk 1033 "Issued to:" "Issued by:" "Valid from:" "Valid to:"
exit $faults
