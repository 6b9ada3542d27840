#!/usr/bin/env bash
# Installs what is missing, builds the programs and shows where they are.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOKEN_BUILD_TESTS=OFF
cmake --build "$build" -j "${JOBS:-2}"
echo "Programs and data are in $build/bin:"
ls "$build/bin"
