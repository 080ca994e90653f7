#!/usr/bin/env bash
# Makes a thumbnail with the test tool Kestrum under Wine and writes it as a PNG.
# Usage: tools/run.sh [FILE [SIZE [OUT.png]]]
#   no FILE: the bundled sample picture (samples/sample.png); SIZE defaults to 256;
#   OUT.png defaults to ./thumbnail.png in the current folder.
# Arguments that begin with "-" (--list, --stream ..., --handler ...) go to Kestrum unchanged.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

raw=0
if [ $# -gt 0 ] && [ "${1#-}" != "$1" ]; then
    raw=1
else
    # Paths are taken relative to where the user stands, before we move to the repository.
    file=$(realpath -m -- "${1:-$root/samples/sample.png}")
    size=${2:-256}
    out=$(realpath -m -- "${3:-thumbnail.png}")
fi

. "$root/tools/build-target.sh"
zv_build_target "$root" Kestrum

# The shipped Zentrove.ini leaves the pictures Windows shows by itself (JPEG, PNG, ...) to
# Windows, so an install does not take them over. This demo copy of Kestrum reads a copy of it
# with those formats switched on, so that the bundled PNG sample and your own photos work too.
demo=$build/run
mkdir -p "$demo"
cp "$build/Kestrum.exe" "$demo/Kestrum.exe"
sed -E 's/^; (\.(jpg|jpeg|jpe|jfif|png|gif|bmp|dib|tif|tiff|ico|jxr|wdp) +=)/\1/' \
    Zentrove.ini >"$demo/Zentrove.ini"

# Videos go to a Windows ffmpeg (never the machine's own: Wine cannot wait on a Linux program).
if [ "$raw" = 0 ]; then
    case "${file,,}" in
    *.mp4 | *.m4v | *.mov | *.mkv | *.webm | *.3gp | *.ts | *.m2ts | *.mts | *.m2t)
        bash tools/fetch-ffmpeg.sh "$build/ffmpeg" || true
        export WINEPATH="Z:${build//\//\\}\\ffmpeg" ;;
    esac
fi

if [ "$raw" = 1 ]; then
    exec tools/wine-run.sh "$demo/Kestrum.exe" "$@"
fi

rm -f -- "$out"
status=0
# Wine maps a Unix absolute path onto drive Z:, so the paths can be passed as they are.
tools/wine-run.sh "$demo/Kestrum.exe" "$file" "$size" "$out" || status=$?
if [ -s "$out" ]; then
    echo "thumbnail: $out"
fi
exit "$status"
