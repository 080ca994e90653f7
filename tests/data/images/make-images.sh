#!/usr/bin/env bash
# Makes the committed picture fixtures of the imaging tests (ImageMagick 6, Debian).
# orient4.tif: 2x3 pixels stored top to bottom red, green, blue rows, uncompressed RGB, with the
# TIFF orientation tag 4 (bottom-left: shown flipped vertically, so blue comes out on top).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
printf 'P3\n2 3\n255\n255 0 0  255 0 0\n0 255 0  0 255 0\n0 0 255  0 0 255\n' >rows.ppm
convert-im6.q16 rows.ppm -orient BottomLeft -compress none -depth 8 -type TrueColor \
    -define tiff:rows-per-strip=3 +set date:create +set date:modify orient4.tif
rm -f rows.ppm
