#!/usr/bin/env bash
# Builds the programs and starts both on the simulated key's demo keys, kept in a private store
# folder ($XDG_DATA_HOME/tokendesk-demo, recreated on every run): the tray monitor TokenTray
# first, then TokenDesk. The shipped APPInfo.ini in the build's bin folder names the simulated
# key's libraries. Without a display both run in a private desktop under Xvfb
# (scripts/desktop-session.sh: a private session bus, dunst, the trayer tray); the script saves a
# screenshot of the loaded TokenDesk window and one of the tray with the monitor's icon and its
# open menu, and prints their paths.
#
# scripts/run.sh --card: the demo on the card stack. The demo key SIM0000000000001 goes into
# vsmartcard-vpcd's virtual reader as a PIV card (simtoken card insert) and both programs run
# from build/card-app/, a copy of build/bin/ whose APPInfo.ini names OpenSC's PKCS#11 module as
# PKCS11Lib and CSPLib (and no SKF library), inside scripts/pcscd-session.sh (a private pcscd as root; otherwise the
# machine's pcscd, started when none runs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
# The folder the programs run from: build/bin, or the card demo's copy of it.
app=${RUN_APP_DIR:-$build/bin}

# Puts the card demo's key into the reader (inside the pcscd session).
insert_card() {
    [ -n "${RUN_CARD_SERIAL:-}" ] || return 0
    "$build/bin/simtoken" --home "$SIMTOKEN_HOME" card insert "$RUN_CARD_SERIAL"
}
remove_card() {
    [ -n "${RUN_CARD_SERIAL:-}" ] || return 0
    "$build/bin/simtoken" --home "$SIMTOKEN_HOME" card remove "$RUN_CARD_SERIAL" || true
}

if [ "${1:-}" = "--in-card-session" ]; then
    # Inside the pcscd session, on the user's own display.
    # The session (and its pcscd) lasts until both programs have ended: quit the tray monitor
    # from its menu after closing TokenDesk.
    insert_card
    trap remove_card EXIT
    "$app/TokenTray" &
    tray=$!
    "$app/TokenDesk" || true
    wait "$tray" || true
    exit 0
fi

if [ "${1:-}" = "--in-desktop" ]; then
    # Inside the private desktop: monitor, tray picture, manager picture, then end the monitor.
    insert_card
    trap remove_card EXIT
    "$app/TokenTray" > /dev/null 2>&1 &
    monitor=$!
    icon=
    for _ in $(seq 300); do
        icon=$(xwininfo -tree -id "$TOKEN_TRAY_WINDOW" | awk '/\("TokenTray" "TokenTray"\)/ { print $1; exit }')
        [ -n "$icon" ] && break
        sleep 0.1
    done
    if [ -n "$icon" ]; then
        eval "$(xdotool getwindowgeometry --shell "$icon")"
        # The menu opens below and to the right of the pointer, beside the icon.
        xdotool mousemove $((X + WIDTH - 2)) $((Y + HEIGHT - 2)) click 3
        sleep 1 # the menu has no event to wait for; this is a picture, not a test
        import -window root -crop "300x110+$((X - 60))+0" +repage "$TRAY_SHOT"
        xdotool key Escape
    else
        echo "run.sh: the monitor's icon did not appear in the tray" >&2
    fi
    TOKENDESK_SCREENSHOT="$SCREENSHOT" TOKENDESK_QUIT_AFTER_SCREENSHOT=1 "$app/TokenDesk" > /dev/null
    kill -TERM "$monitor" 2> /dev/null || true
    wait "$monitor" 2> /dev/null || true
    exit 0
fi

"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOKEN_BUILD_TESTS=OFF
cmake --build "$build" -j "${JOBS:-2}"

export SIMTOKEN_HOME="${XDG_DATA_HOME:-$HOME/.local/share}/tokendesk-demo"
mkdir -p "$SIMTOKEN_HOME"
chmod 700 "$SIMTOKEN_HOME"
"$build/bin/simtoken" --home "$SIMTOKEN_HOME" demo

session=()
if [ "${1:-}" = "--card" ]; then
    module=
    for candidate in /usr/lib/*/opensc-pkcs11.so /usr/lib64/opensc-pkcs11.so /usr/lib/opensc-pkcs11.so; do
        if [ -e "$candidate" ]; then
            module=$candidate
            break
        fi
    done
    [ -n "$module" ] || { echo "run.sh: OpenSC's opensc-pkcs11.so is not installed" >&2; exit 1; }
    # A copy of the application folder (hard links) with OpenSC's module as the key's library.
    export RUN_APP_DIR=$build/card-app RUN_CARD_SERIAL=SIM0000000000001
    app=$RUN_APP_DIR
    rm -rf "$app"
    cp -al "$build/bin" "$app"
    rm -f "$app/APPInfo.ini"
    # A PIV card has no SKF library.
    sed -e "s|^PKCS11Lib=.*|PKCS11Lib=$module|" -e "s|^CSPLib=.*|CSPLib=$module|" -e "s|^SKFLib=.*|SKFLib=|" \
        "$build/bin/APPInfo.ini" > "$app/APPInfo.ini"
    # Only the card: the finger key leaves the simulated USB bus.
    "$build/bin/simtoken" --home "$SIMTOKEN_HOME" remove SIM0000000000002
    session=("$here/scripts/pcscd-session.sh")
    echo "The demo on the card: $RUN_CARD_SERIAL in the virtual card reader, PKCS11Lib=$module"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    if [ ${#session[@]} -gt 0 ]; then
        exec "${session[@]}" "$0" --in-card-session
    fi
    # The monitor stays in the tray when the manager closes; a running one keeps its place.
    "$app/TokenTray" &
    exec "$app/TokenDesk"
fi

export SCREENSHOT=${SCREENSHOT:-$build/tokendesk-screenshot.png}
export TRAY_SHOT=${TRAY_SCREENSHOT:-$build/tokentray-screenshot.png}
rm -f "$SCREENSHOT" "$TRAY_SHOT"
echo "No display: running TokenTray and TokenDesk under Xvfb to take screenshots"
"${session[@]}" "$here/scripts/desktop-session.sh" "$0" --in-desktop
[ -s "$SCREENSHOT" ] || { echo "run.sh: no screenshot was taken" >&2; exit 1; }
echo "Screenshot of the loaded window: $SCREENSHOT"
[ -s "$TRAY_SHOT" ] && echo "Screenshot of the tray with the monitor's menu: $TRAY_SHOT"
exit 0
