#!/usr/bin/env bash
# Builds the programs and starts TokenDesk on the simulated key's demo keys, kept in a private
# store folder ($XDG_DATA_HOME/tokendesk-demo, recreated on every run). The shipped APPInfo.ini in
# the build's bin folder names the simulated key's libraries. Without a display the program runs
# under Xvfb, saves a screenshot of the loaded window and prints its path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOKEN_BUILD_TESTS=OFF
cmake --build "$build" -j "${JOBS:-2}"

export SIMTOKEN_HOME="${XDG_DATA_HOME:-$HOME/.local/share}/tokendesk-demo"
mkdir -p "$SIMTOKEN_HOME"
chmod 700 "$SIMTOKEN_HOME"
"$build/bin/simtoken" --home "$SIMTOKEN_HOME" demo

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$build/bin/TokenDesk"
fi

command -v xvfb-run > /dev/null || { echo "run.sh: no display and no xvfb-run" >&2; exit 1; }
shot=${SCREENSHOT:-$build/tokendesk-screenshot.png}
rm -f "$shot"
echo "No display: running TokenDesk under Xvfb to take a screenshot"
TOKENDESK_SCREENSHOT="$shot" TOKENDESK_QUIT_AFTER_SCREENSHOT=1 \
    xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/TokenDesk" > /dev/null
[ -s "$shot" ] || { echo "run.sh: no screenshot was taken" >&2; exit 1; }
echo "Screenshot of the loaded window: $shot"
