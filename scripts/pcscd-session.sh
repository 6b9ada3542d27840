#!/usr/bin/env bash
# Runs a command with a pcscd that has the virtual card readers of vsmartcard-vpcd, for tests and
# the demo on the card. Usage: scripts/pcscd-session.sh COMMAND [ARGS...]; exits with the
# command's status (or 77 when the card stack is not installed, 1 when pcscd does not come up).
#
# As root the command runs in a private mount and network namespace: a pcscd of its own on a
# private /run/pcscd, with only the vpcd readers, listening for cards on the namespace's own
# loopback ports 35963 and 35964. The machine's pcscd and other sessions never see it, so
# sessions run side by side. Xvfb and the session bus use abstract sockets, which are per network
# namespace: start a private desktop inside this session (pcscd-session.sh desktop-session.sh ...).
#
# Not root (or PCSCD_SESSION_SHARED set): no namespace, so the session uses the machine's pcscd
# when it lists vpcd's readers (/etc/reader.conf.d/vpcd), else, as root, starts one and stops
# only that one; otherwise it exits 77 (a skipped test). Tests of this mode must not run at the
# same time (CTest RESOURCE_LOCK pcscd).
#
# Inside the command PCSCD_SESSION is "private" or "shared", and the readers answer;
# PCSCD_SESSION_PID is the pid of the pcscd this session started (empty for the machine's), so a
# test can stop it and see what a card, a driver or a program does when pcscd goes away.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: pcscd-session.sh COMMAND [ARGS...]" >&2
    exit 2
fi

vpcd_conf=${VPCD_READER_CONF:-/etc/reader.conf.d/vpcd}
# Where pcscd looks for USB reader drivers (Debian's path unless pkg-config knows another).
usb_drivers=$(pkg-config --variable=usbdropdir libpcsclite 2> /dev/null || true)
usb_drivers=${usb_drivers:-/usr/lib/pcsc/drivers}
for tool in pcscd opensc-tool; do
    if ! command -v "$tool" > /dev/null; then
        echo "pcscd-session: $tool is not installed (scripts/install-deps.sh)" >&2
        exit 77
    fi
done
if [ ! -r "$vpcd_conf" ]; then
    echo "pcscd-session: no vpcd reader configuration at $vpcd_conf (vsmartcard-vpcd)" >&2
    exit 77
fi

# Waits until pcscd lists a vpcd reader; $1 is the pid of the pcscd to watch (empty: none).
wait_for_readers() {
    local pid=$1 deadline=$((SECONDS + ${PCSCD_SESSION_TIMEOUT:-20}))
    while [ $SECONDS -lt $deadline ]; do
        if opensc-tool -l 2> /dev/null | grep -q 'Virtual PCD'; then
            return 0
        fi
        if [ -n "$pid" ] && ! kill -0 "$pid" 2> /dev/null; then
            echo "pcscd-session: pcscd ended before its readers appeared" >&2
            return 1
        fi
        sleep 0.05
    done
    echo "pcscd-session: no vpcd reader after ${PCSCD_SESSION_TIMEOUT:-20} s" >&2
    return 1
}

# Stops a pcscd this session started and waits for it.
stop_pcscd() {
    local pid=$1
    kill -TERM "$pid" 2> /dev/null || return 0
    for _ in $(seq 100); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.05
    done
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
}

if [ "${1:-}" = "--inside" ]; then
    # Inside the private namespaces (run by the branch below).
    shift
    conf_dir=$1
    shift
    ip link set lo up
    mount -t tmpfs -o mode=0755 tmpfs /run/pcscd
    # No USB reader drivers: the machine's pcscd keeps its real readers (vpcd's driver was
    # copied into the configuration folder).
    if [ -d "$usb_drivers" ]; then
        mount -t tmpfs -o mode=0755 tmpfs "$usb_drivers"
    fi
    pcscd -f -c "$conf_dir/readers" > "$conf_dir/pcscd.log" 2>&1 &
    pcscd_pid=$!
    trap 'stop_pcscd $pcscd_pid' EXIT
    trap 'exit 143' TERM INT HUP
    if ! wait_for_readers "$pcscd_pid"; then
        sed 's/^/pcscd: /' "$conf_dir/pcscd.log" >&2 || true
        exit 1
    fi
    status=0
    # A session started inside this one finds vpcd's driver through the private copy.
    VPCD_READER_CONF=$conf_dir/readers/vpcd PCSCD_SESSION=private PCSCD_SESSION_PID=$pcscd_pid "$@" ||
        status=$?
    exit "$status"
fi

if [ "$(id -u)" -eq 0 ] && command -v unshare > /dev/null && [ -z "${PCSCD_SESSION_SHARED:-}" ]; then
    conf_dir=$(mktemp -d "${TMPDIR:-/tmp}/pcscd-session.XXXXXX")
    trap 'rm -rf "$conf_dir"' EXIT
    # pcscd reads every file of its configuration folder: only vpcd's readers, with a copy of
    # vpcd's driver, as the drivers folder is hidden inside.
    mkdir "$conf_dir/readers"
    driver=$(sed -n 's/^[[:space:]]*LIBPATH[[:space:]]\+//p' "$vpcd_conf" | head -n 1)
    cp "$driver" "$conf_dir/libifdvpcd.so"
    sed "s|^\([[:space:]]*LIBPATH[[:space:]]\+\).*|\1$conf_dir/libifdvpcd.so|" "$vpcd_conf" > "$conf_dir/readers/vpcd"
    status=0
    unshare -mn --propagation private "$0" --inside "$conf_dir" "$@" || status=$?
    exit "$status"
fi

# Shared mode: the machine's pcscd, or one started here.
if opensc-tool -l 2> /dev/null | grep -q 'Virtual PCD'; then
    status=0
    PCSCD_SESSION=shared PCSCD_SESSION_PID= "$@" || status=$?
    exit "$status"
fi
# A pcscd (or systemd's socket for one) that answers without vpcd's readers is left alone.
if [ -S /run/pcscd/pcscd.comm ]; then
    echo "pcscd-session: the machine's pcscd has no vpcd reader; not touching it" >&2
    exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "pcscd-session: no pcscd with vpcd's readers runs, and only root can start one" >&2
    exit 77
fi
pcscd -f > /dev/null 2>&1 &
pcscd_pid=$!
trap 'stop_pcscd $pcscd_pid' EXIT
trap 'exit 143' TERM INT HUP
wait_for_readers "$pcscd_pid" || exit 1
status=0
PCSCD_SESSION=shared PCSCD_SESSION_PID=$pcscd_pid "$@" || status=$?
exit "$status"
