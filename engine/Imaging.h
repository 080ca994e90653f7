// Turns any decoded picture into the engine's one result form: a 32-bit top-down DIB section
// (BGRA, not premultiplied) whose longer side fits the requested edge, never enlarged, with an
// alpha type. Every function makes its own imaging factory; none holds state or takes a lock.
#pragma once

#include "engine/Holders.h"

#include <windows.h>
#include <wincodec.h>
#include <cstddef>
#include <cstdint>

namespace zv {

struct ThumbResult;

// Releases what *factory holds, then creates a fresh WIC imaging factory into it.
HRESULT CreateWicFactory(IWICImagingFactory** factory);

// Fits, converts and copies any picture source into out. The caller keeps its reference.
HRESULT WicSourceToDib(IWICBitmapSource* source, uint32_t cx, ThumbResult& out);

// Decodes the decoder's first frame, optionally turned upright by its EXIF orientation.
HRESULT WicDecodeFrame(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, uint32_t cx,
                       ThumbResult& out, bool applyOrientation);

// The bytes need to stay valid for the call only; length must be below 4 GiB.
HRESULT WicDecodeMemory(const void* bytes, size_t length, uint32_t cx, ThumbResult& out,
                        bool applyOrientation);
HRESULT WicDecodeFile(const wchar_t* path, uint32_t cx, ThumbResult& out, bool applyOrientation);

// Turns the file's first frame clockwise by 90, 180 or 270 degrees (the rotation a container
// records); any other angle decodes the file unturned.
HRESULT WicDecodeFileRotated(const wchar_t* path, uint32_t cx, uint32_t degrees, ThumbResult& out);

// Decodes from the stream's current position; the caller rewinds it.
HRESULT WicDecodeStream(IStream* stream, uint32_t cx, ThumbResult& out, bool applyOrientation);

// Wraps raw pixels (copied, so the caller's buffer may go after the call).
HRESULT WicPixelsToDib(const void* pixels, uint32_t width, uint32_t height, uint32_t stride,
                       REFGUID pixelFormat, uint32_t cx, ThumbResult& out);

// A 32-bit top-down DIB section (BGRA, rows of width x 4 bytes) without a device context, as
// every result holds; bits points to its pixels. Empty when it cannot be made.
UniqueBitmap MakeTopDownDib(uint32_t width, uint32_t height, void*& bits);

// S_OK when a picture of width x height may be decoded at full size; otherwise, when its
// 32-bit buffer would pass the 1 GiB decode cap, a log line and E_OUTOFMEMORY.
HRESULT CheckFullSizeDecode(uint64_t width, uint64_t height);

// Mean absolute luma deviation over at most 127 x 127 samples: 0 for a flat picture up to
// 127.5; 0 for anything that is not a 32-bit DIB section.
double ContentScore(const ThumbResult& r);

// The pieces below are the rules the functions above apply, exposed so they can be checked
// without a decoder.

struct FittedSize {
    uint32_t width;
    uint32_t height;
};

// Longer side at most cx, aspect kept, rounded to nearest, never below 1, never enlarged.
FittedSize FitToEdge(uint32_t width, uint32_t height, uint32_t cx);

// EXIF orientation 1..8 to the flip-rotator option; 0 for orientation 1 and anything unknown.
WICBitmapTransformOptions OrientationTransform(uint32_t orientation);

// Orientations 5 to 8 show the stored frame with width and height exchanged.
bool OrientationSwapsSides(uint32_t orientation);

// The EXIF orientation as the JPEG path, then the TIFF path, of a frame's metadata give it;
// 1 when neither holds a value from 1 to 8. A null reader gives 1.
uint32_t ReadExifOrientation(IWICMetadataQueryReader* reader);

} // namespace zv
