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
# Not root: no namespace can be made, so the session uses the machine's pcscd when one answers,
# else starts one (it needs the vpcd readers configured in /etc/reader.conf.d) and stops only that
# one. Tests of this mode must not run at the same time (CTest RESOURCE_LOCK pcscd).
#
# Inside the command PCSCD_SESSION is "private" or "shared", and the readers answer.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: pcscd-session.sh COMMAND [ARGS...]" >&2
    exit 2
fi

vpcd_conf=${VPCD_READER_CONF:-/etc/reader.conf.d/vpcd}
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
    pcscd -f -c "$conf_dir" > "$conf_dir/pcscd.log" 2>&1 &
    pcscd_pid=$!
    trap 'stop_pcscd $pcscd_pid' EXIT
    trap 'exit 143' TERM INT HUP
    if ! wait_for_readers "$pcscd_pid"; then
        sed 's/^/pcscd: /' "$conf_dir/pcscd.log" >&2 || true
        exit 1
    fi
    status=0
    PCSCD_SESSION=private "$@" || status=$?
    exit "$status"
fi

if [ "$(id -u)" -eq 0 ] && command -v unshare > /dev/null && [ -z "${PCSCD_SESSION_SHARED:-}" ]; then
    conf_dir=$(mktemp -d "${TMPDIR:-/tmp}/pcscd-session.XXXXXX")
    trap 'rm -rf "$conf_dir"' EXIT
    # pcscd reads every file of its configuration folder: only vpcd's readers.
    cp "$vpcd_conf" "$conf_dir/vpcd"
    status=0
    unshare -mn --propagation private "$0" --inside "$conf_dir" "$@" || status=$?
    exit "$status"
fi

# Shared mode: the machine's pcscd, or one started here.
if opensc-tool -l 2> /dev/null | grep -q 'Virtual PCD'; then
    status=0
    PCSCD_SESSION=shared "$@" || status=$?
    exit "$status"
fi
if pgrep -x pcscd > /dev/null; then
    echo "pcscd-session: a pcscd runs without the vpcd readers; not touching it" >&2
    exit 77
fi
pcscd -f > /dev/null 2>&1 &
pcscd_pid=$!
trap 'stop_pcscd $pcscd_pid' EXIT
trap 'exit 143' TERM INT HUP
wait_for_readers "$pcscd_pid" || exit 1
status=0
PCSCD_SESSION=shared "$@" || status=$?
exit "$status"
