#!/usr/bin/env bash
# Installs the Debian packages in a fresh Debian 12 root and checks them as a user's system
# sees them:
#   - the product alone: both programs start; the start error names the missing simulated key's
#     library and its package; p11-kit lists no simulated key;
#   - with tokendesk-simtoken: p11-kit lists the simulated key, the manager finds the demo keys,
#     the monitor starts and answers a command;
#   - purging both (and the dependencies they pulled in) leaves no file behind.
#
#   packaging/clean-root-test.sh [--debs DIR] [WORK_DIR]
# Without --debs the packages are built first (packaging/build-debs.sh WORK_DIR). The root is
# made with mmdebstrap from the Debian mirror that apt on this machine uses (TOKEN_DEBIAN_MIRROR
# overrides it) and is thrown away afterwards. Needs root (chroot); exits 77 (skipped) otherwise.
# Prints how long each step took.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
debs=
if [ "${1:-}" = "--debs" ]; then
  debs=$(cd "$2" && pwd)
  shift 2
fi
work=${1:-$here/../build-release}

if [ "$(id -u)" -ne 0 ]; then
  echo "clean-root-test: needs root to make and enter the Debian root; skipped" >&2
  exit 77
fi
for tool in mmdebstrap; do
  if ! command -v "$tool" > /dev/null; then
    echo "clean-root-test: $tool is not installed; skipped" >&2
    exit 77
  fi
done

started=$(date +%s)
step() { echo "clean-root-test: [$(($(date +%s) - started)) s] $*"; }

if [ -z "$debs" ]; then
  step "building the packages"
  "$here/build-debs.sh" "$work" > /dev/null
  debs=$(cd "$work/debs" && pwd)
fi
product=$(ls "$debs"/tokendesk_*.deb)
simkey=$(ls "$debs"/tokendesk-simtoken_*.deb)

# The mirror apt uses here: the first archive and security archive named in its sources.
uris=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2> /dev/null \
         | awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }'
       cat /etc/apt/sources.list.d/*.sources 2> /dev/null | awk '$1 == "URIs:" { print $2 }')
mirror=${TOKEN_DEBIAN_MIRROR:-$(grep -v security <<< "$uris" | head -n 1)}
mirror=${mirror:-http://deb.debian.org/debian}
security=$(grep security <<< "$uris" | head -n 1 || true)
sources=("deb $mirror bookworm main" "deb $mirror bookworm-updates main")
if [ -n "$security" ]; then
  sources+=("deb $security bookworm-security main")
fi
# A mirror that serves a snapshot has index files past their validity; apt here is told so.
aptopts=()
if apt-config dump 2> /dev/null | grep -q '^Acquire::Check-Valid-Until "false"'; then
  aptopts+=(--aptopt='Acquire::Check-Valid-Until "false"')
fi

inside=$(mktemp)
trap 'rm -f "$inside"' EXIT
cat > "$inside" << 'INSIDE'
#!/bin/sh
# Runs inside the fresh root, as root.
set -eu
export DEBIAN_FRONTEND=noninteractive
fail() { echo "clean-root-test: FAILED: $*" >&2; exit 1; }
say() { echo "clean-root-test: $*"; }

# Every path on the root's own file system except apt's and dpkg's records, caches and logs.
snapshot() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
    -o -path /var/lib/apt -o -path /var/lib/dpkg -o -path /var/cache -o -path /var/log \) -prune \
    -o -print | sort
}
# The processes started by this script (and the programs they started), found by a mark in their
# environment: the root shares its process table with the host, where the same programs may run.
export TOKEN_CLEAN_ROOT_RUN="$$-$(date +%s)"
own_processes() {
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" != "$$" ] || continue
    case "$(readlink "$dir/exe" 2> /dev/null)" in
      /usr/lib/tokendesk/TokenDesk | /usr/lib/tokendesk/TokenTray)
        if grep -qzx "TOKEN_CLEAN_ROOT_RUN=$TOKEN_CLEAN_ROOT_RUN" "$dir/environ" 2> /dev/null; then
          echo "$pid"
        fi ;;
    esac
  done
}
# Ends the product's programs this script started (the manager starts the monitor, too).
end_programs() {
  for pid in $(own_processes); do kill -TERM "$pid" 2> /dev/null || true; done
  wait_for '[ -z "$(own_processes)" ]' 30 || {
    for pid in $(own_processes); do kill -KILL "$pid" 2> /dev/null || true; done
  }
}
# Waits up to $2 seconds for the command $1 (run by eval) to succeed.
wait_for() {
  n=0
  while ! eval "$1" > /dev/null 2>&1; do
    n=$((n + 1))
    [ "$n" -le "$(($2 * 5))" ] || return 1
    sleep 0.2
  done
}

snapshot > /tmp/before.list
mkdir -p /tmp/home /tmp/run
chmod 700 /tmp/run
export HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/run QT_QPA_PLATFORM=offscreen

say "installing the product alone"
apt-get install -y -q --no-install-recommends /tmp/debs/tokendesk_*.deb > /tmp/apt.log 2>&1 \
  || { cat /tmp/apt.log; fail "apt-get install tokendesk"; }
p11-kit list-modules > /tmp/modules.txt 2>&1 || true
if grep -q simtoken /tmp/modules.txt; then
  cat /tmp/modules.txt
  fail "p11-kit lists the simulated key without its package"
fi
grep -q '^TryExec=tokentray$' /etc/xdg/autostart/tokentray.desktop || fail "autostart entry without TryExec"
# Both programs start and say which library is missing and which package has it.
for program in tokendesk tokentray; do
  "$program" > /tmp/$program.out 2>&1 &
  pid=$!
  wait_for "grep -q 'libsimtoken-pkcs11.so: not found (.*tokendesk-simtoken' /tmp/$program.out" 60 \
    || { cat /tmp/$program.out; end_programs; fail "$program did not name the missing package"; }
  end_programs
  wait "$pid" 2> /dev/null || true
  say "$program started: $(grep -m 1 'PKCS11Lib' /tmp/$program.out)"
done

say "installing the simulated key"
apt-get install -y -q --no-install-recommends /tmp/debs/tokendesk-simtoken_*.deb > /tmp/apt.log 2>&1 \
  || { cat /tmp/apt.log; fail "apt-get install tokendesk-simtoken"; }
p11-kit list-modules > /tmp/modules.txt 2>&1 || true
grep -q '/usr/lib/tokendesk/libsimtoken-pkcs11.so' /tmp/modules.txt \
  || { cat /tmp/modules.txt; fail "p11-kit does not list the simulated key"; }
simtoken demo > /dev/null || fail "simtoken demo"
# The manager finds the two demo keys, takes a picture of its window and ends.
TOKENDESK_TRACE_STARTUP=1 TOKENDESK_SCREENSHOT=/tmp/desk.png TOKENDESK_QUIT_AFTER_SCREENSHOT=1 \
  timeout 120 tokendesk > /tmp/tokendesk.out 2>&1 || { cat /tmp/tokendesk.out; end_programs; fail "tokendesk"; }
grep -q 'count=2' /tmp/tokendesk.out || { cat /tmp/tokendesk.out; end_programs; fail "tokendesk did not find the demo keys"; }
[ -s /tmp/desk.png ] || fail "tokendesk saved no picture of its window"
say "tokendesk found the demo keys"
# tokendesk started the monitor; it answers a command, and ends on SIGTERM.
wait_for "tokenctl send tk8800_TrayIcon RegCert" 60 || { end_programs; fail "the monitor does not answer"; }
for pid in $(own_processes); do kill -TERM "$pid"; done
wait_for '[ -z "$(own_processes)" ]' 30 || { end_programs; fail "the monitor did not end on SIGTERM"; }
say "tokentray started and answered"

say "removing the simulated key"
apt-get purge -y -q tokendesk-simtoken > /tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "purge tokendesk-simtoken"; }
p11-kit list-modules > /tmp/modules.txt 2>&1 || true
if grep -q simtoken /tmp/modules.txt; then
  cat /tmp/modules.txt
  fail "p11-kit still lists the simulated key"
fi

say "purging the product and what it pulled in"
apt-get purge -y -q --autoremove tokendesk > /tmp/apt.log 2>&1 || { cat /tmp/apt.log; fail "purge tokendesk"; }
[ ! -e /etc/tokendesk ] || fail "/etc/tokendesk is left"
snapshot > /tmp/after.list
if ! diff /tmp/before.list /tmp/after.list > /tmp/left.diff; then
  cat /tmp/left.diff
  fail "purging left files behind (> left, < removed)"
fi
say "purging left nothing"
INSIDE

step "making a Debian 12 root from $mirror and running the checks"
# The root is thrown away: dpkg need not sync every file it writes, apt needs no translations.
mmdebstrap --variant=apt --include=p11-kit "${aptopts[@]}" \
  --dpkgopt=force-unsafe-io --aptopt='Acquire::Languages "none"' \
  --customize-hook='mkdir -p "$1/tmp/debs"' \
  --customize-hook="cp '$product' '$simkey' \"\$1/tmp/debs/\"" \
  --customize-hook="cp '$inside' \"\$1/tmp/inside.sh\"" \
  --customize-hook='chroot "$1" sh /tmp/inside.sh' \
  bookworm /dev/null "${sources[@]}"
step "passed"
