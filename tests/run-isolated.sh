#!/usr/bin/env bash
# Runs one test program in a fresh private home: HOME, the XDG folders and the runtime folder
# point into a temporary folder that is removed afterwards, so tests never touch the
# developer's configuration, NSS database, key store or command sockets.
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/tokentest.XXXXXX")
chmod 700 "$root"
mkdir -p "$root/home" "$root/config" "$root/data" "$root/runtime" "$root/cache"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
       XDG_RUNTIME_DIR="$root/runtime" XDG_CACHE_HOME="$root/cache" TOKEN_TEST_ROOT="$root"
unset SIMTOKEN_HOME KEYLOG_DIR
"$@"
rc=$?
rm -rf "$root"
exit $rc
