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

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TESTS=ON \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build" -j "$jobs"

# Boot the Wine prefix once before ctest starts its parallel runs.
tools/wine-run.sh cmd /c exit </dev/null >/dev/null 2>&1 || true

status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 \
      --output-log "$build/ctest.log" || status=1

native=${ZV_NATIVE_BUILD_DIR:-$root/build-native}
export ZV_NATIVE_BUILD_DIR=$native
CC=clang CXX=clang++ cmake -S . -B "$native" -G Ninja -DZV_NATIVE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$native" -j "$jobs"
ctest --test-dir "$native" -j "$jobs" --output-on-failure --timeout 600 \
      --output-log "$native/ctest.log" || status=1

# A short bounded fuzz run of the parsers (only when CI=true).
bash tools/fuzz.sh || status=1

# One closing line for both test runs.
summary() { sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$1" | tail -n 1; }
failed=0 total=0
for log in "$build/ctest.log" "$native/ctest.log"; do
    read -r f t <<<"$(summary "$log")" || true
    failed=$((failed + ${f:-0})) total=$((total + ${t:-0}))
done
echo
echo "tests: $((total - failed)) passed, $failed failed"
exit $status
