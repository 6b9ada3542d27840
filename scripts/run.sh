#!/usr/bin/env bash
# Builds the programs and starts both on the simulated key's demo keys, kept in a private store
# folder ($XDG_DATA_HOME/tokendesk-demo, recreated on every run): the tray monitor TokenTray
# first, then TokenDesk. The shipped APPInfo.ini in the build's bin folder names the simulated
# key's libraries. Without a display both run in a private desktop under Xvfb
# (scripts/desktop-session.sh: a private session bus, dunst, the trayer tray); the script saves a
# screenshot of the loaded TokenDesk window and one of the tray with the monitor's icon and its
# open menu, and prints their paths.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}

if [ "${1:-}" = "--in-desktop" ]; then
    # Inside the private desktop: monitor, tray picture, manager picture, then end the monitor.
    "$build/bin/TokenTray" > /dev/null 2>&1 &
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
    TOKENDESK_SCREENSHOT="$SCREENSHOT" TOKENDESK_QUIT_AFTER_SCREENSHOT=1 "$build/bin/TokenDesk" > /dev/null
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

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    # The monitor stays in the tray when the manager closes; a running one keeps its place.
    "$build/bin/TokenTray" &
    exec "$build/bin/TokenDesk"
fi

export SCREENSHOT=${SCREENSHOT:-$build/tokendesk-screenshot.png}
export TRAY_SHOT=${TRAY_SCREENSHOT:-$build/tokentray-screenshot.png}
rm -f "$SCREENSHOT" "$TRAY_SHOT"
echo "No display: running TokenTray and TokenDesk under Xvfb to take screenshots"
"$here/scripts/desktop-session.sh" "$0" --in-desktop
[ -s "$SCREENSHOT" ] || { echo "run.sh: no screenshot was taken" >&2; exit 1; }
echo "Screenshot of the loaded window: $SCREENSHOT"
[ -s "$TRAY_SHOT" ] && echo "Screenshot of the tray with the monitor's menu: $TRAY_SHOT"
exit 0
