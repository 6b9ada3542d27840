#!/usr/bin/env bash
# Renders the tray monitor's dialogs (PIN change, default-PIN prompt, advanced settings) into
# docs/screens/ (Chinese, the built-in language) and docs/screens/en/ (English), under Xvfb; the
# same at font size 13 into docs/screens/large-font/ and docs/screens/large-font/en/, at 16 into
# docs/screens/large-font-16/, in a dark palette into docs/screens/dark/ and at twice the scale
# into docs/screens/2x/en/.
# Usage: docs/screens/render-monitor-dialogs.sh [BUILD_DIR]   (the build must hold
# monitor_dialogs_screens and the data target)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${BUILD_DIR:-$here/build}}
tool="$build/tests/monitor_dialogs_screens"
[ -x "$tool" ] || { echo "render-monitor-dialogs.sh: $tool is missing; build monitor_dialogs_screens" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tokentray-screens.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"

render() { # OUTPUT_DIR LANGUAGE_FILE LANGUAGE_ID [FONT_SIZE [THEME [SCALE]]]
    mkdir -p "$1"
    SCREENS_FONT_SIZE=${4:-} SCREENS_THEME=${5:-} QT_SCALE_FACTOR=${6:-1} \
        xvfb-run -a -s "-screen 0 2560x2048x24" "$tool" "$1" "$2" "$3"
}
render "$here/docs/screens" ZH_2052.lng 2052
render "$here/docs/screens/en" EN_1033.lng 1033
render "$here/docs/screens/large-font" ZH_2052.lng 2052 13
render "$here/docs/screens/large-font/en" EN_1033.lng 1033 13
render "$here/docs/screens/large-font-16" ZH_2052.lng 2052 16
render "$here/docs/screens/large-font-16/en" EN_1033.lng 1033 16
render "$here/docs/screens/dark" ZH_2052.lng 2052 "" dark
render "$here/docs/screens/dark/en" EN_1033.lng 1033 "" dark
render "$here/docs/screens/2x/en" EN_1033.lng 1033 "" "" 2
