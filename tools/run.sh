#!/usr/bin/env bash
# Makes a thumbnail with the test tool Kestrum under Wine and writes it as a PNG.
# Usage: tools/run.sh [FILE [SIZE [OUT.png]]]   (no FILE: the bundled sample picture)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/setup.sh

build=${ZV_BUILD_DIR:-$root/build}
export ZV_BUILD_DIR=$build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TESTS=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target Kestrum >/dev/null

exec tools/wine-run.sh "$build/Kestrum.exe" "$@"
