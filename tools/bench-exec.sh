#!/usr/bin/env bash
# Benchmark of the exec handler in key-frame mode against ffmpeg on the whole file, both under
# Wine with the same Windows ffmpeg (tools/fetch-ffmpeg.sh, cached in the build folder).
# For one 1080p video per container, made here with the machine's ffmpeg (not committed):
#   kestrum - wall time of `Kestrum.exe --handler ffmpeg FILE 256 OUT.png` with the shipped
#             configuration: container parse, one key frame cut out to a temporary file,
#             ffmpeg.exe on that file, PNG decode and scaling (the handler's own time in
#             parentheses, as Kestrum reports it);
#   direct  - wall time of `ffmpeg.exe -ss T -i FILE -frames:v 1 -vf scale=256:-2 OUT.png`, T being
#             the handler's first position (12 % of the duration).
# Both are whole Windows processes started through tools/wine-run.sh on a warm wineserver. Each
# is run once unmeasured (warm-up), then ROUNDS times; the median and the first measured run
# are printed. Usage: tools/bench-exec.sh [SECONDS [ROUNDS]]   (ZV_BENCH_DIR keeps the files)
# Not run by CI.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
rounds=${2:-5}
build=${ZV_BUILD_DIR:-$root/build}
export ZV_BUILD_DIR=$build
work=${ZV_BENCH_DIR:-$(mktemp -d)}
mkdir -p "$work"
[ -n "${ZV_BENCH_DIR:-}" ] || trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target Kestrum >/dev/null
CI=true bash "$root/tools/fetch-ffmpeg.sh" "$build/ffmpeg"
ffmpeg_exe=$build/ffmpeg/ffmpeg.exe
export WINEPATH="Z:${build//\//\\}\\ffmpeg"
"$root/tools/wine-run.sh" cmd /c exit </dev/null >/dev/null 2>&1 || true

src=(-f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds")
h264=(-c:v libx264 -preset veryfast -b:v 6M -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p)
hevc=(-c:v libx265 -preset ultrafast -b:v 4M -x265-params keyint=50:min-keyint=50:scenecut=0:log-level=error)
vp9=(-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -threads "$(nproc)" -b:v 3M -g 50 -keyint_min 50)
make_file() {  # name codec-array-name extra...
    local out=$work/$1 codec=$2
    shift 2
    [ -s "$out" ] && return
    echo "encoding $(basename "$out") (${seconds} s of 1080p)..." >&2
    local -n args=$codec
    ffmpeg -hide_banner -loglevel error -y "${src[@]}" "${args[@]}" "$@" "$out"
}
make_file h264.mp4 h264 -movflags +faststart
make_file h264.mov h264
make_file h264.mkv h264
make_file h264.ts h264 -f mpegts
make_file hevc.mkv hevc
make_file hevc.mp4 hevc -tag:v hvc1
make_file vp9.webm vp9

now_ms() { date +%s%3N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

printf '%-10s %8s  %-24s %-24s\n' file MiB "kestrum ms (first/median)" "direct ms (first/median)"
for file in h264.mp4 h264.mov h264.mkv h264.ts hevc.mp4 hevc.mkv vp9.webm; do
    path=$work/$file
    seek=$(awk -v s="$seconds" 'BEGIN { printf "%.2f", s * 0.12 }')
    kestrum_times=() direct_times=() handler_ms=""
    for i in $(seq 0 "$rounds"); do
        t0=$(now_ms)
        out=$("$root/tools/wine-run.sh" "$build/Kestrum.exe" --handler ffmpeg "$path" 256 "$work/k.png" 2>/dev/null || true)
        t1=$(now_ms)
        grep -q '成功' <<<"$out" || { echo "Kestrum failed on $file:" >&2; echo "$out" >&2; }
        "$root/tools/wine-run.sh" "$ffmpeg_exe" -hide_banner -loglevel error -nostdin -ss "$seek" -i "$path" \
            -frames:v 1 -vf scale=256:-2 -y "$work/d.png" </dev/null >/dev/null 2>&1 || echo "ffmpeg failed on $file" >&2
        t2=$(now_ms)
        [ "$i" = 0 ] && continue  # warm-up
        kestrum_times+=($((t1 - t0)))
        direct_times+=($((t2 - t1)))
        [ -n "$handler_ms" ] || handler_ms=$(sed -n 's/.*成功 .*(\([0-9]*\) ms).*/\1/p' <<<"$out")
    done
    k_med=$(printf '%s\n' "${kestrum_times[@]}" | median)
    d_med=$(printf '%s\n' "${direct_times[@]}" | median)
    size=$(awk -v b="$(stat -c %s "$path")" 'BEGIN { printf "%.1f", b / 1048576 }')
    printf '%-10s %8s  %5s / %-5s (%s ms)     %5s / %-5s\n' "$file" "$size" "${kestrum_times[0]}" "$k_med" \
        "$handler_ms" "${direct_times[0]}" "$d_med"
done
