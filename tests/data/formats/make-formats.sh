#!/usr/bin/env bash
# Makes the committed real-file fixtures of the PSD/PSB, XMP and DOS EPS handlers with the
# outside tools that write such files (Debian: imagemagick 6, libimage-exiftool-perl, epstool,
# ghostscript). Every picture is 64x48: the left half red, the right half blue. The embedded
# thumbnails (Photoshop resource, XMP) are 40x30 and plain green, so a test can tell which of
# the two it got.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
im=convert-im6.q16
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$im" -size 32x48 xc:red xc:blue +append -depth 8 "$work/halves.png"
"$im" -size 40x30 xc:'#20C040' -quality 90 "$work/thumb.jpg"
strip="+set date:create +set date:modify"

# ImageMagick: PSD with PackBits (RLE) and raw composites, PSB, 16-bit, CMYK.
"$im" "$work/halves.png" -type TrueColor -depth 8 -compress RLE $strip psd_rgb8_rle.psd
"$im" "$work/halves.png" -type TrueColor -depth 8 -compress None $strip psd_rgb8_raw.psd
"$im" "$work/halves.png" -type TrueColor -depth 8 -compress RLE $strip psb:psb_rgb8_rle.psb
"$im" "$work/halves.png" -type TrueColor -depth 16 -compress RLE $strip psd_rgb16_rle.psd
"$im" "$work/halves.png" -depth 8 -colorspace CMYK -type ColorSeparation -compress RLE $strip psd_cmyk8_rle.psd

# exiftool: a Photoshop thumbnail resource (1036, JPEG) in a PSD.
cp psd_rgb8_rle.psd psd_thumbnail.psd
exiftool -q -overwrite_original "-PhotoshopThumbnail<=$work/thumb.jpg" psd_thumbnail.psd

# exiftool: an XMP thumbnail in files the imaging component cannot open: a plain (text)
# EPS and an Illustrator-style PDF document.
cat >"$work/halves.eps" <<'PS'
%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 64 48
%%EndComments
1 0 0 setrgbcolor 0 0 32 48 rectfill
0 0 1 setrgbcolor 32 0 32 48 rectfill
showpage
%%EOF
PS
xmpthumb=("-XMP-xmp:ThumbnailImage<=$work/thumb.jpg" "-XMP-xmp:ThumbnailFormat=JPEG"
          "-XMP-xmp:ThumbnailWidth=40" "-XMP-xmp:ThumbnailHeight=30")
cp "$work/halves.eps" xmp_thumbnail.eps
exiftool -q -overwrite_original "${xmpthumb[@]}" xmp_thumbnail.eps
gs -q -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=64 -dDEVICEHEIGHTPOINTS=48 -o "$work/halves.pdf" "$work/halves.eps"
cp "$work/halves.pdf" xmp_thumbnail.ai
exiftool -q -overwrite_original "${xmpthumb[@]}" xmp_thumbnail.ai

# epstool + ghostscript: DOS EPS files with a TIFF and with a Windows Metafile preview.
epstool --add-tiff-preview --device tiff24nc "$work/halves.eps" eps_tiff.eps >/dev/null
epstool --add-metafile-preview "$work/halves.eps" eps_wmf.eps >/dev/null
ls -l *.psd *.psb *.eps *.ai
