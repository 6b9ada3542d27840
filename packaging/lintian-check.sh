#!/usr/bin/env bash
# Runs lintian on the built packages and fails on any error, and on the warnings that packages a
# distribution accepts must not have.
#   packaging/lintian-check.sh DEB...
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: lintian-check.sh DEB..." >&2
  exit 2
fi
forbidden_warnings=(
  no-manual-page
  extended-description-line-too-long
  hardening-no-bindnow
  hardening-no-fortify-functions
  binary-has-unneeded-section
)
status=0
# lintian says so when it runs as root (as in CI containers); that notice is no finding.
output=$(lintian --display-info --tag-display-limit 0 "$@" 2>&1) || status=$?
echo "$output"
failed=0
if grep -E '^E: ' <<< "$output" > /dev/null; then
  echo "lintian-check: lintian reports errors" >&2
  failed=1
fi
for tag in "${forbidden_warnings[@]}"; do
  if grep -E "^[EWIP]: [^ ]+: $tag( |$)" <<< "$output" > /dev/null; then
    echo "lintian-check: lintian reports $tag" >&2
    failed=1
  fi
done
# Any status but "tags found" (lintian's default fail level is error) is a failure to check.
if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
  echo "lintian-check: lintian failed with status $status" >&2
  failed=1
fi
exit "$failed"
