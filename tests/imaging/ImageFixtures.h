// Small pictures for the imaging tests, made in memory with the imaging component's encoders.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

struct Bgra {
    uint8_t b, g, r, a;
};

// width x height BGRA pixels, rows top to bottom, every pixel the same.
std::vector<uint8_t> SolidPixels(uint32_t width, uint32_t height, Bgra colour);

void SetPixel(std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y, Bgra colour);

// The pixels encoded as a file of the container format (PNG, TIFF, BMP ...); empty on failure.
std::vector<uint8_t> EncodeBgra(REFGUID container, uint32_t width, uint32_t height,
                                const std::vector<uint8_t>& pixels);

// A DIB section as the engine's imaging helpers would not make it (other depth or row order).
HBITMAP MakeDib(uint32_t width, int32_t height, uint16_t bitCount, void** bits);

struct DibInfo {
    bool ok = false;
    long width = 0;
    long height = 0;
    int bitsPerPixel = 0;
    const uint8_t* bits = nullptr;
};
DibInfo Describe(HBITMAP bitmap);

// BGRA of the pixel x in memory row y of a 32-bit DIB (row 0 is the top of a top-down DIB).
Bgra PixelAt(const DibInfo& dib, long x, long y);

bool IsLiveGdiObject(HGDIOBJ object);

// True when the tests run under Wine (whose imaging component cannot rotate or mirror).
bool RunningUnderWine();

} // namespace zvtest
