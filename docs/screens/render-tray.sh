#!/usr/bin/env bash
# Renders the tray monitor in a private desktop (scripts/desktop-session.sh: Xvfb, a private
# session bus, dunst, the trayer tray) into docs/screens/ (Chinese, the built-in language) and
# docs/screens/en/ (English): the tray with the monitor's icon and its open menu, the arrival
# notification, the expiry tip box of the demo key's expiring certificates and the question about
# the demo key's root certificate.
# Usage: docs/screens/render-tray.sh [BUILD_DIR]   (the build must hold TokenTray)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)

# Waits up to 30 s (WAIT_TENTHS tenths) for a command to print something; prints its first line.
wait_output() {
    local out
    for _ in $(seq "${WAIT_TENTHS:-300}"); do
        out=$("$@" 2> /dev/null | head -n1 || true)
        [ -n "$out" ] && { echo "$out"; return 0; }
        sleep 0.1
    done
    return 1
}

if [ "${1:-}" = "--in-desktop" ]; then
    bin=$2 out=$3 title=$4 consent=$5
    command -v xsetroot > /dev/null && xsetroot -solid '#3d6a8f'
    "$bin/simtoken" remove SIM0000000000001 > /dev/null
    "$bin/simtoken" remove SIM0000000000002 > /dev/null
    "$bin/TokenTray" > /dev/null 2>&1 &
    monitor=$!
    # Ready when its command socket is there.
    wait_output find "$XDG_RUNTIME_DIR" -name tk8800_TrayIcon.cmd > /dev/null ||
        { echo "render-tray.sh: the monitor did not start" >&2; exit 1; }
    "$bin/simtoken" insert SIM0000000000001 > /dev/null

    # The arrival notification, then the first expiry tip box of the search that follows it.
    if [ "$(wait_output sh -c 'n=$(dunstctl count displayed); [ "$n" -gt 0 ] && echo "$n"')" ]; then
        dunst=$(xdotool search --classname '^Dunst$' | head -n1)
        import -window "$dunst" "$out/31-notification.png"
    else
        echo "render-tray.sh: no notification reached dunst" >&2
    fi
    if box=$(wait_output xdotool search --onlyvisible --name "^$title\$"); then
        # On top of the root certificate question, which opens at the same place.
        xdotool windowraise "$box"
        sleep 0.5 # painted
        import -window "$box" "$out/32-expiry-tip.png"
        # Answer every tip box; the next one opens once the previous one closed.
        while [ -n "$box" ]; do
            # A real click on its button (bottom right); a key event sent to the window would
            # leave the program's keyboard state behind and block the tray menu.
            eval "$(xdotool getwindowgeometry --shell "$box")"
            xdotool mousemove $((X + WIDTH - 45)) $((Y + HEIGHT - 20)) click 1
            for _ in $(seq 50); do
                xdotool search --onlyvisible --name "^$title\$" | grep -qx "$box" || break
                sleep 0.1
            done
            box=$(WAIT_TENTHS=30 wait_output xdotool search --onlyvisible --name "^$title\$" || true)
        done
    else
        echo "render-tray.sh: no expiry tip box" >&2
    fi
    dunstctl close-all

    # The question about the demo key's root certificate, left open meanwhile: it waits for nobody.
    if box=$(WAIT_TENTHS=100 wait_output xdotool search --onlyvisible --name "^$consent\$"); then
        sleep 0.5 # painted
        import -window "$box" "$out/36-root-consent.png"
    else
        echo "render-tray.sh: no root certificate question" >&2
    fi

    # The tray with the icon and its open menu. The tray stands off the screen's edge, so the
    # menu opens to the right of and below the pointer, beside the icon.
    icon=$(wait_output sh -c "xwininfo -tree -id $TOKEN_TRAY_WINDOW | awk '/\\(\"TokenTray\" \"TokenTray\"\\)/ { print \$1; exit }'")
    eval "$(xdotool getwindowgeometry --shell "$icon")"
    xdotool mousemove $((X + WIDTH - 2)) $((Y + HEIGHT - 2)) click 3
    menu_shown() { xdotool search --onlyvisible --classname '^TokenTray$' | grep -vx "$(printf '%d' "$icon")"; }
    wait_output menu_shown > /dev/null || echo "render-tray.sh: the menu did not open" >&2
    sleep 0.5 # painted
    import -window root -crop "300x110+$((X - 60))+0" +repage "$out/30-tray-menu.png"
    xdotool key Escape
    kill -TERM "$monitor" 2> /dev/null || true
    wait "$monitor" 2> /dev/null || true
    exit 0
fi

build=${1:-${BUILD_DIR:-$here/build}}
bin="$build/bin"
[ -x "$bin/TokenTray" ] || { echo "render-tray.sh: $bin/TokenTray is missing; build the project first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tokentray-screens.XXXXXX")
trap 'rm -rf "$work"' EXIT

render() { # OUTPUT_DIR LANGUAGE_ID ROOT_QUESTION_TITLE (a regular expression)
    rm -rf "${work:?}/home" "$work/config" "$work/data" "$work/runtime" "$work/store"
    mkdir -p "$1" "$work/home" "$work/config/TokenDesk" "$work/data" "$work/runtime"
    chmod 700 "$work/runtime"
    export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
           XDG_RUNTIME_DIR="$work/runtime" SIMTOKEN_HOME="$work/store" QT_QPA_PLATFORM=xcb
    unset KEYLOG_DIR
    # Expiry tips for certificates ending within 30 days; no default-PIN prompt.
    printf '[UserConfig]\nLanguageID=%s\nCertTips=1\nCertDay=30\nDefaultPINMode=0\n' "$2" \
        > "$XDG_CONFIG_HOME/TokenDesk/UserConfig.ini"
    "$bin/simtoken" demo > /dev/null
    local lng title
    lng=$(awk -F= -v id="$2" 'tolower($1) ~ /languageid/ && $2 + 0 == id { found = 1 }
                             found && tolower($1) ~ /languagefile/ { print $2; exit }' \
          "$bin/Languages/LanguageInfo.ini" | tr -d '\r ')
    title=$(awk -F= '$1 == "P_MSGTitle" { sub(/^[^=]*=/, ""); print; exit }' "$bin/Languages/$lng" | tr -d '\r')
    "$here/scripts/desktop-session.sh" "$0" --in-desktop "$bin" "$1" "$title" "$3"
}
render "$here/docs/screens" 2052 "是否信任根证书？"
render "$here/docs/screens/en" 1033 "Trust a root certificate\\?"
