#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests: the Windows binaries under
# Wine through ctest, then the native sanitizer build of the file-format parsers.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash tools/setup.sh

build=${ZV_BUILD_DIR:-$root/build}
export ZV_BUILD_DIR=$build
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build" -j "$jobs"

# Boot the Wine prefix once before ctest starts its parallel runs.
tools/wine-run.sh cmd /c exit </dev/null >/dev/null 2>&1 || true

status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 || status=1

if [ -f tests/native/CMakeLists.txt ]; then
    native=${ZV_NATIVE_BUILD_DIR:-$root/build-native}
    CC=clang CXX=clang++ cmake -S . -B "$native" -G Ninja -DZV_NATIVE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
    cmake --build "$native" -j "$jobs"
    ctest --test-dir "$native" -j "$jobs" --output-on-failure --timeout 600 || status=1
fi
exit $status
