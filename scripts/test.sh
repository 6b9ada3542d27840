#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite with CTest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build-test}
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOKEN_SANITIZE=ON -DTOKEN_BUILD_TESTS=ON
cmake --build "$build" -j "${JOBS:-2}"
cd "$build"
ctest --output-on-failure -j "${JOBS:-2}" "$@"
