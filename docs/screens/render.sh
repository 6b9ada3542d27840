#!/usr/bin/env bash
# Renders the manager's pages with the simulated key's demo set into docs/screens/ (Chinese, the
# built-in language) and docs/screens/en/ (English), under Xvfb; the same at font size 13 into
# docs/screens/large-font/ and docs/screens/large-font/en/, at 16 into docs/screens/large-font-16/,
# in a dark palette into docs/screens/dark/ and at twice the scale (QT_SCALE_FACTOR=2) into
# docs/screens/2x/en/.
# Usage: docs/screens/render.sh [BUILD_DIR]   (the build must hold manager_screens)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${BUILD_DIR:-$here/build}}
tool="$build/tests/manager_screens"
[ -x "$tool" ] || { echo "render.sh: $tool is missing; build the target manager_screens" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tokendesk-screens.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
       XDG_RUNTIME_DIR="$work/runtime" SIMTOKEN_HOME="$work/store"
unset KEYLOG_DIR

render() { # OUTPUT_DIR LANGUAGE_ID [FONT_SIZE [THEME [SCALE]]]
    mkdir -p "$1" "$XDG_CONFIG_HOME/TokenDesk"
    printf '[UserConfig]\nLanguageID=%s\n' "$2" > "$XDG_CONFIG_HOME/TokenDesk/UserConfig.ini"
    "$build/bin/simtoken" demo > /dev/null
    SCREENS_FONT_SIZE=${3:-} SCREENS_THEME=${4:-} QT_SCALE_FACTOR=${5:-1} \
        xvfb-run -a -s "-screen 0 2560x2048x24" "$tool" "$1"
}
render "$here/docs/screens" 2052
render "$here/docs/screens/en" 1033
render "$here/docs/screens/large-font" 2052 13
render "$here/docs/screens/large-font/en" 1033 13
render "$here/docs/screens/large-font-16" 2052 16
render "$here/docs/screens/large-font-16/en" 1033 16
render "$here/docs/screens/dark" 2052 "" dark
render "$here/docs/screens/dark/en" 1033 "" dark
render "$here/docs/screens/2x/en" 1033 "" "" 2
