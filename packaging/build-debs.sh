#!/usr/bin/env bash
# Builds the Debian packages from a Release build of this source tree.
#   packaging/build-debs.sh [WORK_DIR]
# The build goes to WORK_DIR/build (default: build-release beside the sources), the packages
# to WORK_DIR/debs: tokendesk_<version>_<arch>.deb and tokendesk-simtoken_<version>_<arch>.deb.
# Their paths are printed, one per line. JOBS sets the build's parallel jobs (default 2).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$src/build-release}
mkdir -p "$work"
work=$(cd "$work" && pwd)
build=$work/build
debs=$work/debs

# Use ccache when it is there, as the other builds of this tree do.
if command -v ccache > /dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi
generator=()
if command -v ninja > /dev/null; then
  generator=(-G Ninja)
fi
cmake -S "$src" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DTOKEN_SANITIZE=OFF -DTOKEN_BUILD_TESTS=OFF -DTOKEN_BUILD_FUZZERS=OFF > "$work/configure.log" \
  || { cat "$work/configure.log" >&2; exit 1; }
# Only what the packages hold.
cmake --build "$build" -j "${JOBS:-2}" --target \
  TokenDesk TokenTray tokenctl Vantor simtoken simtoken-pkcs11 simtoken-skf simtoken-card \
  token_data token_manpages token_package_docs > "$work/build.log" \
  || { tail -n 60 "$work/build.log" >&2; exit 1; }

rm -rf "$debs"
(cd "$build" && cpack -G DEB -B "$debs" > "$work/cpack.log") \
  || { cat "$work/cpack.log" >&2; exit 1; }
found=0
for deb in "$debs"/*.deb; do
  [ -e "$deb" ] || continue
  echo "$deb"
  found=$((found + 1))
done
if [ "$found" -ne 2 ]; then
  echo "build-debs: expected 2 packages in $debs, found $found" >&2
  exit 1
fi
