#!/usr/bin/env bash
# Runs a test program as an ordinary user's desktop sees p11-kit with one module registered for
# the whole system: in a mount namespace of its own, p11-kit's module folders hold only a module
# file "simtoken.module" naming MODULE_LIBRARY (so nothing depends on the machine's p11-kit
# modules), and the program runs as the user "nobody", as p11-kit reads no user configuration in
# programs running as root. The program's private folder (TOKEN_TEST_ROOT, see run-isolated.sh)
# is handed to that user. E2E_P11KIT_MODULE_FILE names the module file for the program.
# Needs root, unshare and setpriv; without them the program runs as it is (and skips what needs
# this set-up).
# Usage: with-p11kit-module.sh MODULE_LIBRARY PROGRAM [ARGS...]
set -u
library=$1
shift
modules=/usr/share/p11-kit/modules
if [ "$(id -u)" != 0 ] || [ ! -d "$modules" ] || [ -z "${TOKEN_TEST_ROOT:-}" ] ||
    ! command -v unshare > /dev/null || ! command -v setpriv > /dev/null; then
    exec "$@"
fi
sources=$(cd "$(dirname "$0")/../.." && pwd)
own="$TOKEN_TEST_ROOT/p11kit-modules"
mkdir -p "$own"
printf '# The simulated key, registered as its package does.\nmodule: %s\n' "$library" > "$own/simtoken.module"
chmod 755 "$own"
chmod 644 "$own/simtoken.module"
chown -R 65534:65534 "$TOKEN_TEST_ROOT"
export E2E_P11KIT_MODULE_FILE="$modules/simtoken.module"
# shellcheck disable=SC2016
exec unshare -m --propagation private bash -c '
    own=$1 modules=$2 sources=$3 library=$4
    shift 4
    mount --bind "$own" "$modules" || exit 2
    # The system configuration folder, when there is one, is replaced by an empty one.
    if [ -d /etc/pkcs11 ]; then mount -t tmpfs -o mode=755 tmpfs /etc/pkcs11 || exit 2; fi
    # A checkout below a folder only root may enter (as mktemp -d makes) is out of the user'"'"'s
    # reach: in this namespace only, each such folder on the way is covered by an open one that
    # holds just the next step of the way, the original bound there.
    as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    declare -A covered
    reach() {
        local dir="" part next hidden
        local -a parts
        IFS=/ read -r -a parts <<< "${1#/}"
        for ((i = 0; i < ${#parts[@]}; i++)); do
            part=${parts[i]}
            [ -n "$part" ] || continue
            next=${parts[i + 1]:-}
            # A folder covered for an earlier path: its next step is bound in from the original.
            if [ -n "${covered[$dir/$part]:-}" ] && [ -n "$next" ] && [ ! -e "$dir/$part/$next" ]; then
                hidden=${covered[$dir/$part]}
                if [ -d "$hidden/$next" ]; then mkdir "$dir/$part/$next"; else touch "$dir/$part/$next"; fi
                mount --bind "$hidden/$next" "$dir/$part/$next" || return 1
            fi
            dir="$dir/$part"
            [ -d "$dir" ] || return 0
            as_user test -x "$dir" && continue
            [ -n "$next" ] || return 0
            hidden=$(mktemp -d "$TOKEN_TEST_ROOT/way.XXXXXX") || return 1
            mount --bind "$dir" "$hidden" || return 1
            mount -t tmpfs -o mode=755 tmpfs "$dir" || return 1
            covered[$dir]=$hidden
            if [ -d "$hidden/$next" ]; then mkdir "$dir/$next"; else touch "$dir/$next"; fi
            mount --bind "$hidden/$next" "$dir/$next" || return 1
        done
    }
    for path in "$sources" "$(dirname "$library")" "$(dirname "$1")"; do
        reach "$path" || exit 2
    done
    exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"' sh "$own" "$modules" "$sources" "$library" "$@"
