#!/usr/bin/env bash
# With CMake's -DBUILD_TESTING=OFF a configure knows only the three programs and the archive:
# no test program, no test support library, no test registered.
# Usage: testing-off.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zv-testing-off-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

cmake -S "$src" -B "$scratch" -G Ninja -DBUILD_TESTING=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log"; exit 1; }

linked=$(ninja -C "$scratch" -t targets all | sed -n 's/^\([^:]*\.\(exe\|dll\)\): .*LINKER.*/\1/p' | xargs -n1 basename | LC_ALL=C sort | tr '\n' ' ')
[ "$linked" = "Kestrum.exe Zentrove.dll ZentroveConfig.exe " ] || { echo "linked with testing off: $linked"; exit 1; }
ninja -C "$scratch" -t targets all | grep -q 'Zentrove-[0-9.]*\.zip:' || { echo "no archive with testing off"; exit 1; }
if grep -rqs 'add_test' "$scratch/CTestTestfile.cmake"; then echo "tests registered with testing off"; exit 1; fi
echo "testing off: $linked"
