// The byte-level half of the EPS handler: the DOS EPS binary header and the checks a Windows
// Metafile preview must pass before GDI sees it. No Windows header, so that the same code runs
// under the native sanitizers and in the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

constexpr size_t kEpsHeaderSize = 32;

struct EpsHeader {
    uint32_t postScriptOffset = 0;
    uint32_t postScriptLength = 0;
    uint32_t wmfOffset = 0;
    uint32_t wmfLength = 0;
    uint32_t tiffOffset = 0;
    uint32_t tiffLength = 0;
};

// The first 32 bytes: true when they begin with the DOS EPS magic C5 D0 D3 C6.
bool ParseEpsHeader(const uint8_t* bytes, size_t length, EpsHeader& header);

// A preview counts when offset and length are not 0 and it ends within the input (64-bit sum).
bool EpsPreviewFits(uint32_t offset, uint32_t length, uint64_t inputSize);

// The metafile inside a WMF preview: skips a 22-byte placeable header, then requires a whole
// 18-byte metafile header (header size 9 words) whose total size fits the bytes that remain.
// On success bytes[start, start + count) go to the platform.
bool LocateWmf(const uint8_t* bytes, size_t length, size_t& start, size_t& count);

// The picture size that the metafile's first SetWindowExt record (0x020C) gives, in its logical
// units, absolute values; false when it sets none (or a zero side). bytes[0, length) is the
// metafile as LocateWmf found it, header first.
bool FindWmfWindowExtent(const uint8_t* bytes, size_t length, uint32_t& width, uint32_t& height);

// An upper bound of the memory that converting and playing the metafile takes beyond its own
// bytes. The enhanced metafile grows to about 7 times the bytes of text records (and is copied
// as its buffer grows), every SaveDC record keeps a whole device context until its restore, and
// a bitmap record is unpacked to full-size pixels however few bytes its compressed or 1-bit data
// take. bytes[0, length) is the metafile as LocateWmf found it, header first.
uint64_t EstimateWmfDrawingBytes(const uint8_t* bytes, size_t length);

} // namespace zv
