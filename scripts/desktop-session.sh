#!/usr/bin/env bash
# Runs a command inside a small private desktop: an Xvfb server, a private session bus
# (dbus-run-session), the dunst notification daemon and the trayer X11 system tray. The command
# gets DISPLAY and DBUS_SESSION_BUS_ADDRESS, and TOKEN_TRAY_WINDOW (the tray's X window id;
# empty with --no-tray, a desktop without any tray, as plain GNOME); its exit code is the
# script's. With --sni-tray the tray is xfce4-panel's status tray instead, a StatusNotifierItem
# host (the panel's own StatusNotifierWatcher on the bus, as on XFCE, KDE or waybar), and
# TOKEN_TRAY_WINDOW is empty. Everything started here ends with it.
# Usage: scripts/desktop-session.sh [--screen WxHxD] [--no-tray | --sni-tray] COMMAND [ARGS...]
set -euo pipefail

screen=1024x768x24
tray=yes
while [ $# -gt 0 ]; do
    case $1 in
        --screen) screen=$2; shift 2 ;;
        --no-tray) tray=no; shift ;;
        --sni-tray) tray=sni; shift ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--screen WxHxD] [--no-tray | --sni-tray] COMMAND [ARGS...]" >&2; exit 2; }
no_tray_arg=()
[ "$tray" = no ] && no_tray_arg=(--no-tray)
[ "$tray" = sni ] && no_tray_arg=(--sni-tray)

# Waits up to 20 s for a condition command to succeed.
wait_for() {
    for _ in $(seq 200); do
        "$@" > /dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

if [ "${TOKEN_DESKTOP_STAGE:-}" != "inside-bus" ]; then
    for tool in Xvfb dbus-run-session dunst dunstctl trayer xwininfo; do
        command -v "$tool" > /dev/null || { echo "desktop-session: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
    done
    work=$(mktemp -d "${TMPDIR:-/tmp}/token-desktop.XXXXXX")
    xvfb_pid=
    cleanup() {
        if [ -n "$xvfb_pid" ]; then
            kill "$xvfb_pid" 2> /dev/null || true
            wait "$xvfb_pid" 2> /dev/null || true
        fi
        rm -rf "$work"
    }
    trap cleanup EXIT
    trap 'exit 143' TERM
    trap 'exit 130' INT
    # Xvfb picks a free display and writes its number to the given descriptor.
    Xvfb -displayfd 5 -nolisten tcp -screen 0 "$screen" 5> "$work/display" 2> "$work/xvfb.log" &
    xvfb_pid=$!
    wait_for test -s "$work/display" || { cat "$work/xvfb.log" >&2; echo "desktop-session: Xvfb did not start" >&2; exit 2; }
    DISPLAY=":$(head -n1 "$work/display")"
    export DISPLAY
    rc=0
    TOKEN_DESKTOP_STAGE=inside-bus dbus-run-session -- "$0" --screen "$screen" "${no_tray_arg[@]}" "$@" || rc=$?
    exit $rc
fi

# On the private bus.
unset TOKEN_DESKTOP_STAGE
pids=()
cleanup_inside() {
    local p
    for p in "${pids[@]}"; do
        kill "$p" 2> /dev/null || true
    done
    for p in "${pids[@]}"; do
        wait "$p" 2> /dev/null || true
    done
}
trap 'cleanup_inside; rm -f "${dunstrc:-}"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

name_owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:"$1" | grep -q 'boolean true'
}
# trayer's visible panel, the window that holds the embedded icons.
tray_window() {
    xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ { print $1; exit }'
}
tray_ready() {
    [ -n "$(tray_window)" ]
}

# A plain look that shows the application name above the text, as most desktops do.
dunstrc=$(mktemp "${TMPDIR:-/tmp}/token-dunstrc.XXXXXX")
cat > "$dunstrc" << 'RC'
[global]
    font = Sans 10
    format = "<small>%a</small>\n<b>%s</b>\n%b"
    width = 320
    offset = 10x50
    frame_width = 1
    frame_color = "#8090a0"
    background = "#f4f6f8"
    foreground = "#1e2a36"
    min_icon_size = 32
    max_icon_size = 48
RC
dunst -config "$dunstrc" > /dev/null 2>&1 &
pids+=($!)
wait_for name_owned org.freedesktop.Notifications || { echo "desktop-session: dunst did not start" >&2; exit 2; }
TOKEN_TRAY_WINDOW=
if [ "$tray" = yes ]; then
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true --SetPartialStrut true \
        --margin 240 --transparent false --tint 0xd0d0d0 --expand true > /dev/null 2>&1 &
    pids+=($!)
    wait_for tray_ready || { echo "desktop-session: trayer did not start" >&2; exit 2; }
    TOKEN_TRAY_WINDOW=$(tray_window)
fi
if [ "$tray" = sni ]; then
    command -v xfce4-panel > /dev/null || { echo "desktop-session: xfce4-panel is missing (scripts/install-deps.sh)" >&2; exit 2; }
    # The panel's default layout holds the status tray, which serves StatusNotifierItems.
    xfce4-panel --disable-wm-check > /dev/null 2>&1 &
    pids+=($!)
    # The panel starts its plugins, the accessibility bus and xfconfd first: slow on a busy machine.
    for _ in 1 2 3; do
        wait_for name_owned org.kde.StatusNotifierWatcher && break
    done
    name_owned org.kde.StatusNotifierWatcher || { echo "desktop-session: xfce4-panel's status tray did not start" >&2; exit 2; }
fi
export TOKEN_TRAY_WINDOW
"$@"
