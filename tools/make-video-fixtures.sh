#!/usr/bin/env bash
# Makes the small video fixtures of the key-frame tests with Debian's ffmpeg and writes them
# to tests/data/video: containers, a manifest of what each file holds, and the first
# key-frame sample with its codec configuration record of each MP4 file (records/). Then it
# checks once that the stream writers' output of those samples decodes with ffmpeg.
# Not run by CI: the files it makes are committed. Encoders are not bit-stable across versions:
# after running it, make the key-frame expectations again (tools/make-keyframe-expectations.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/tests/data/video
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/records"
rm -f "$out"/*.mp4 "$out"/*.mov "$out"/*.mkv "$out"/*.webm "$out"/*.ts "$out"/*.m2ts "$out"/records/*

# 64x48, 2 s at 25 fps, a key frame every 10 frames and none elsewhere.
src=(-f lavfi -i "testsrc2=size=64x48:rate=25:duration=2")
exact=(-fflags +bitexact -flags:v +bitexact -map_metadata -1 -an)
gop=(-g 10 -keyint_min 10 -sc_threshold 0)

declare -A enc
enc[h264_8bit]="-c:v libx264 -pix_fmt yuv420p -profile:v high -preset veryfast -x264-params keyint=10:min-keyint=10:scenecut=0"
enc[h264_10bit]="-c:v libx264 -pix_fmt yuv420p10le -profile:v high10 -preset veryfast -x264-params keyint=10:min-keyint=10:scenecut=0"
enc[hevc_main]="-c:v libx265 -pix_fmt yuv420p -preset veryfast -x265-params keyint=10:min-keyint=10:scenecut=0:log-level=error"
enc[hevc_main10]="-c:v libx265 -pix_fmt yuv420p10le -preset veryfast -x265-params keyint=10:min-keyint=10:scenecut=0:log-level=error"
enc[av1]="-c:v libaom-av1 -pix_fmt yuv420p -cpu-used 8 -row-mt 0 -threads 1"
enc[vp9_p0]="-c:v libvpx-vp9 -pix_fmt yuv420p -deadline realtime -cpu-used 8 -threads 1"
enc[vp9_p2]="-c:v libvpx-vp9 -pix_fmt yuv420p10le -profile:v 2 -deadline realtime -cpu-used 8 -threads 1"

# name codec profile bitdepth chroma, then the containers made of it.
fixtures=(
  "h264_8bit  H264 100 8  420 mp4 mov mkv ts m2ts"
  "h264_10bit H264 110 10 420 mp4 mkv ts"
  "hevc_main  Hevc 1   8  420 mp4 mov mkv ts"
  "hevc_main10 Hevc 2  10 420 mp4 mkv ts m2ts"
  "av1        Av1  0   8  420 mp4 mkv webm"
  "vp9_p0     Vp9  0   8  420 mp4 webm"
  "vp9_p2     Vp9  2   10 420 mp4 webm"
)

manifest=$out/manifest.txt
{
  echo "# Video fixtures made by tools/make-video-fixtures.sh: 64x48, 2 s at 25 fps (50 frames),"
  echo "# a key frame every 10 frames (at 0.0, 0.4, 0.8, 1.2, 1.6 s), no audio."
  echo "# file container codec profile bitdepth chroma width height keyframes"
} >"$manifest"

for row in "${fixtures[@]}"; do
  read -r name codec profile depth chroma containers <<<"$row"
  for c in $containers; do
    file=$name.$c
    case $c in
      mp4|mov) extra=(-movflags +faststart); [ "$codec" = Hevc ] && extra+=(-tag:v hvc1) ;;
      m2ts) extra=(-f mpegts -mpegts_m2ts_mode 1) ;;
      *) extra=() ;;
    esac
    # shellcheck disable=SC2086
    ffmpeg -hide_banner -loglevel error -y "${src[@]}" ${enc[$name]} "${gop[@]}" "${exact[@]}" \
      "${extra[@]}" "$out/$file"
    kind=$c
    case $c in mov) kind=mp4 ;; webm) kind=mkv ;; m2ts) kind=ts ;; esac
    keys=$(ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "$out/$file" | grep -c K || true)
    echo "$file $kind $codec $profile $depth $chroma 64 48 $keys" >>"$manifest"
  done
done

# The first sample (a key frame) and the codec configuration record of every MP4 fixture.
python3 - "$out" <<'PY'
import struct, sys, pathlib
out = pathlib.Path(sys.argv[1])

def boxes(buf, start, end):
    pos = start
    while end - pos >= 8:
        size, typ = struct.unpack_from(">I4s", buf, pos)
        hdr = 8
        if size == 1:
            size = struct.unpack_from(">Q", buf, pos + 8)[0]; hdr = 16
        elif size == 0:
            size = end - pos
        yield typ.decode("latin-1"), pos + hdr, pos + size
        pos += size

def child(buf, start, end, *path):
    for name in path:
        for typ, b, e in boxes(buf, start, end):
            if typ == name:
                start, end = b, e
                break
        else:
            raise SystemExit(f"no {name}")
    return start, end

for mp4 in sorted(out.glob("*.mp4")):
    buf = mp4.read_bytes()
    moov = child(buf, 0, len(buf), "moov")
    stbl = child(buf, *moov, "trak", "mdia", "minf", "stbl")
    sb, se = child(buf, *stbl, "stsd")
    entry = sb + 8                       # version, flags, entry count
    esize, = struct.unpack_from(">I", buf, entry)
    config = None
    for typ, b, e in boxes(buf, entry + 8 + 78, entry + esize):
        if typ in ("avcC", "hvcC", "av1C", "vpcC"):
            config = buf[b:e]
    zb, _ = child(buf, *stbl, "stsz")
    fixed, = struct.unpack_from(">I", buf, zb + 4)
    size = fixed or struct.unpack_from(">I", buf, zb + 12)[0]
    cb, _ = child(buf, *stbl, "stco")
    offset, = struct.unpack_from(">I", buf, cb + 8)
    (out / "records" / (mp4.stem + ".config")).write_bytes(config)
    (out / "records" / (mp4.stem + ".sample")).write_bytes(buf[offset:offset + size])
PY

# Once, here: the writers' streams of those samples must decode with ffmpeg.
tool=$work/kf-write
clang++ -std=c++20 -O1 -I"$root" -o "$tool" "$root/tests/native/KfWriteTool.cpp" \
  "$root"/keyframe/CodecConfig.cpp "$root"/keyframe/KeyFrameStreamWriters.cpp \
  "$root"/keyframe/CodecHeaders.cpp "$root"/keyframe/KeyFrameTypes.cpp \
  "$root"/tests/native/NativeLogStub.cpp
for row in "${fixtures[@]}"; do
  read -r name codec _ <<<"$row"
  "$tool" "$codec" "$out/records/$name.config" "$out/records/$name.sample" "$work/$name.kf" >"$work/$name.fmt"
  fmt=$(cat "$work/$name.fmt")
  case $fmt in h264) demux=h264 ;; hevc) demux=hevc ;; obu) demux=obu ;; ivf) demux=ivf ;; esac
  frames=$(ffmpeg -hide_banner -v error -f "$demux" -i "$work/$name.kf" -f framemd5 - | grep -vc '^#')
  if [ "$frames" != 1 ]; then
    echo "FAIL: $name: the $fmt key frame decoded to $frames frames" >&2
    exit 1
  fi
  echo "ok: $name key frame ($fmt, $(stat -c %s "$work/$name.kf") bytes) decodes with ffmpeg"
done
du -ch "$out"/*.* "$out"/records/* | tail -1
