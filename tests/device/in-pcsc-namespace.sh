#!/usr/bin/env bash
# Runs a command in a private mount and network namespace with an empty /run/pcscd of its own,
# where a test may start, kill and restart its own pcscd and the virtual reader's TCP ports are
# its own; nothing of the machine's pcscd or of other test runs is seen or touched. Where the
# namespace cannot be made (no root, no unshare) the command runs with TOKEN_PCSC_PRIVATE unset
# and its PC/SC tests skip.
set -u
if [ "${TOKEN_PCSC_PRIVATE:-}" = inside ]; then
  if ip link set lo up && mkdir -p /run/pcscd && mount -t tmpfs -o mode=0755 tmpfs /run/pcscd; then
    export TOKEN_PCSC_PRIVATE=1
  else
    unset TOKEN_PCSC_PRIVATE
  fi
  exec "$@"
fi
if command -v unshare >/dev/null && command -v ip >/dev/null &&
   unshare -mn --propagation private true 2>/dev/null; then
  exec unshare -mn --propagation private env TOKEN_PCSC_PRIVATE=inside "$0" "$@"
fi
unset TOKEN_PCSC_PRIVATE
exec "$@"
