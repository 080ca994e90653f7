#!/usr/bin/env bash
# Makes the small fixtures of the Media Foundation video handler tests with Debian's ffmpeg and
# writes them to tests/data/videomf. Not run by CI: the files it makes are committed.
#   bgra.avi      raw BGRA frames, the one kind of video that Wine's Media Foundation decodes
#                 to RGB32 end to end (32x24, 2 s at 5 fps, a moving test picture)
#   h264_444.mp4  H.264 High 4:4:4 Predictive (profile 244), 8-bit 4:4:4
#   h264_422.mp4  H.264 High 4:2:2 (profile 122), 8-bit 4:2:2
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/tests/data/videomf
mkdir -p "$out"

exact=(-fflags +bitexact -flags:v +bitexact -map_metadata -1 -an)
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

ff -f lavfi -i "testsrc2=size=32x24:rate=5:duration=2" -c:v rawvideo -pix_fmt bgra \
   "${exact[@]}" "$out/bgra.avi"

h264=(-f lavfi -i "testsrc2=size=64x48:rate=25:duration=1" -c:v libx264 -preset veryfast
      -x264-params keyint=10:min-keyint=10:scenecut=0 "${exact[@]}" -movflags +faststart)
ff "${h264[@]}" -pix_fmt yuv444p -profile:v high444 "$out/h264_444.mp4"
ff "${h264[@]}" -pix_fmt yuv422p -profile:v high422 "$out/h264_422.mp4"

for f in "$out"/*.mp4; do
  printf '%s: ' "$(basename "$f")"
  ffprobe -v error -select_streams v:0 -show_entries stream=profile,pix_fmt -of csv=p=0 "$f"
done
