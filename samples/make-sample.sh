#!/usr/bin/env bash
# Makes the bundled sample picture: 320x240, a coloured disc on a transparent background, so a
# run shows both the fit (to 256x192 by default) and the alpha type ARGB.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
convert-im6.q16 -size 320x240 xc:none \
    -fill '#2a7fd4' -draw 'circle 160,120 160,20' \
    -fill '#f2b134' -draw 'rectangle 60,150 260,200' \
    -fill '#ffffff80' -draw 'circle 130,90 130,60' \
    -define png:exclude-chunks=date,time -strip PNG32:sample.png
