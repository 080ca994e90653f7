#!/usr/bin/env bash
# Records what the key-frame extraction gives for every video fixture at the positions 0, 0.5
# and 0.95: the extracted streams (tests/data/video/expected/) and a table of format, file
# offset, time and size (tests/data/video/keyframes.txt), which the reader tests compare with.
# Before it writes anything it checks once, with ffmpeg, that every extracted stream decodes
# to exactly one picture, that this picture is a frame of the fixture itself (same pixels as
# ffmpeg's own decode of the file), and that MP4, Matroska and TS give the same picture at 0.
# Run it after tools/make-video-fixtures.sh; not run by CI (its output is committed).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
video=$root/tests/data/video
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

tool=$work/kf-extract
clang++ -std=c++20 -O1 -I"$root" -o "$tool" "$root/tools/bench/KfExtract.cpp" "$root"/keyframe/*.cpp \
  "$root/tests/native/NativeLogStub.cpp"

positions=(0 0.5 0.95)
table=$work/keyframes.txt
mkdir -p "$work/expected"
{
  echo "# Key frames that the extraction gives for each fixture (tools/make-keyframe-expectations.sh)."
  echo "# file position format fileoffset timesec streambytes"
} >"$table"

declare -A first_md5   # fixture base name -> md5 of the picture at position 0
fail=0
while read -r file _; do
  [[ -z $file || $file == \#* ]] && continue
  base=${file%.*}
  # Every frame of the fixture as ffmpeg decodes the file itself.
  ffmpeg -nostdin -hide_banner -v error -i "$video/$file" -f framemd5 - | grep -v '^#' | awk -F', *' '{print $NF}' \
    >"$work/frames.md5"
  for p in "${positions[@]}"; do
    name=${file//./_}_$p
    read -r fmt offset time bytes < <("$tool" extract "$video/$file" "$p" "$work/expected/$name.kf")
    mv "$work/expected/$name.kf" "$work/expected/$name.$fmt"
    case $fmt in h264) demux=h264 ;; hevc) demux=hevc ;; obu) demux=obu ;; ivf) demux=ivf ;; *) demux=$fmt ;; esac
    md5s=$(ffmpeg -nostdin -hide_banner -v error -f "$demux" -i "$work/expected/$name.$fmt" -f framemd5 - | grep -v '^#' \
      | awk -F', *' '{print $NF}')
    count=$(printf '%s\n' "$md5s" | grep -c . || true)
    if [ "$count" != 1 ]; then
      echo "FAIL: $file at $p: $fmt stream decodes to $count pictures" >&2; fail=1; continue
    fi
    if ! grep -qx "$md5s" "$work/frames.md5"; then
      echo "FAIL: $file at $p: the picture is not a frame of the file" >&2; fail=1; continue
    fi
    # An MP4 sample offset is where ffprobe puts a key packet of the file.
    if [[ $file == *.mp4 || $file == *.mov ]] && ! grep -q "^$offset,K" <(ffprobe -v error \
        -select_streams v:0 -show_entries packet=pos,flags -of csv=p=0 "$video/$file"); then
      echo "FAIL: $file at $p: offset $offset is not a key packet of the file" >&2; fail=1; continue
    fi
    if [ "$p" = 0 ]; then
      if [ -n "${first_md5[$base]:-}" ] && [ "${first_md5[$base]}" != "$md5s" ]; then
        echo "FAIL: $file at 0: another picture than the other containers of $base" >&2; fail=1
      fi
      first_md5[$base]=$md5s
    fi
    echo "$file $p $fmt $offset $time $bytes" >>"$table"
    echo "ok: $file at $p: $fmt, offset $offset, $bytes bytes, decodes to a frame of the file"
  done
done <"$video/manifest.txt"
[ "$fail" = 0 ] || exit 1

rm -rf "$video/expected"
mv "$work/expected" "$video/expected"
mv "$table" "$video/keyframes.txt"
du -ch "$video"/expected/* | tail -1
