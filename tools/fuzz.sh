#!/usr/bin/env bash
# Short bounded fuzz run of the file-format parsers for CI (CI=true): the key-frame parsers from
# their committed corpus and the video fixtures for half the time, then the PSD/XMP/EPS and
# image-header parsers from theirs and the format fixtures for the other half. Anything new it
# finds stays in a scratch folder; a crash leaves its input there and fails the run.
# Locally: CI=true tools/fuzz.sh [seconds].
set -euo pipefail
if [ "${CI:-}" != "true" ]; then
    echo "fuzz: skipped (runs only when CI=true)"
    exit 0
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-${ZV_FUZZ_SECONDS:-60}}
native=${ZV_NATIVE_BUILD_DIR:-$root/build-native}

if [ ! -x "$native/tests/native/FuzzKeyFrame" ] || [ ! -x "$native/tests/native/FuzzFormats" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$native" -G Ninja -DZV_NATIVE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$native" --target FuzzKeyFrame FuzzFormats -j "$(nproc)"

work=$native/fuzz-ci
rm -rf "$work"
mkdir -p "$work/corpus" "$work/corpus-formats"
cd "$work"
# The time is split between the two targets, so the pass takes about as long as before.
formatSeconds=$((seconds / 2))
keyframeSeconds=$((seconds - formatSeconds))
[ "$formatSeconds" -ge 1 ] || formatSeconds=1
# New inputs go to the scratch corpora; the committed folders are only read.
status=0
timeout $((keyframeSeconds + 60)) "$native/tests/native/FuzzKeyFrame" "$work/corpus" \
    "$root/tests/native/corpus" "$root/tests/data/video" \
    -max_total_time="$keyframeSeconds" -timeout=2 -malloc_limit_mb=256 -rss_limit_mb=2048 \
    -artifact_prefix="$work/" -print_final_stats=1 || status=$?
if [ $status -eq 0 ]; then
    timeout $((formatSeconds + 60)) "$native/tests/native/FuzzFormats" "$work/corpus-formats" \
        "$root/tests/native/corpus-formats" "$root/tests/data/formats" \
        -dict="$root/tests/native/formats.dict" \
        -max_total_time="$formatSeconds" -timeout=2 -malloc_limit_mb=256 -rss_limit_mb=2048 \
        -artifact_prefix="$work/" -print_final_stats=1 || status=$?
fi
if [ $status -ne 0 ]; then
    echo "fuzz: FAILED ($status); inputs that crashed are in $work" >&2
    ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null >&2 || true
fi
exit $status
