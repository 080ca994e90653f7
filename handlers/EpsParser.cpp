#include "handlers/EpsParser.h"

#include <algorithm>

namespace zv {

namespace {

constexpr uint32_t kEpsMagic = 0xC6D3D0C5;
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kMinWmf = 26;
constexpr size_t kPlaceableHeader = 22;
constexpr size_t kMetaHeader = 18;
constexpr uint16_t kMetaHeaderWords = 9;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

} // namespace

bool ParseEpsHeader(const uint8_t* bytes, size_t length, EpsHeader& header)
{
    if (!bytes || length < kEpsHeaderSize || Le32(bytes) != kEpsMagic) return false;
    header.postScriptOffset = Le32(bytes + 4);
    header.postScriptLength = Le32(bytes + 8);
    header.wmfOffset = Le32(bytes + 12);
    header.wmfLength = Le32(bytes + 16);
    header.tiffOffset = Le32(bytes + 20);
    header.tiffLength = Le32(bytes + 24);
    return true;
}

bool EpsPreviewFits(uint32_t offset, uint32_t length, uint64_t inputSize)
{
    return offset != 0 && length != 0 && uint64_t{offset} + length <= inputSize;
}

bool LocateWmf(const uint8_t* bytes, size_t length, size_t& start, size_t& count)
{
    if (!bytes || length < kMinWmf) return false;
    size_t at = Le32(bytes) == kPlaceableKey ? kPlaceableHeader : 0;
    // The 26-byte minimum does not count the placeable header: what follows it must still hold
    // a whole metafile header, and the size that header gives must lie within the bytes.
    if (length - at < kMetaHeader) return false;
    const uint8_t* meta = bytes + at;
    if (Le16(meta + 2) != kMetaHeaderWords) return false;
    const uint64_t totalBytes = uint64_t{Le32(meta + 6)} * 2;
    if (totalBytes > length - at) return false;
    start = at;
    count = length - at;
    return true;
}

bool FindWmfWindowExtent(const uint8_t* bytes, size_t length, uint32_t& width, uint32_t& height)
{
    constexpr uint16_t kSetWindowExt = 0x020C;
    if (!bytes || length < kMetaHeader) return false;
    size_t pos = kMetaHeader;
    // Records: size in 16-bit words (at least 3: the size and the function), function, parameters.
    while (length - pos >= 6) {
        const uint64_t recordBytes = uint64_t{Le32(bytes + pos)} * 2;
        const uint16_t function = Le16(bytes + pos + 4);
        if (function == 0 || recordBytes < 6 || recordBytes > length - pos) return false;
        if (function == kSetWindowExt) {
            if (recordBytes < 10) return false;
            const int16_t y = static_cast<int16_t>(Le16(bytes + pos + 6));
            const int16_t x = static_cast<int16_t>(Le16(bytes + pos + 8));
            width = static_cast<uint32_t>(x < 0 ? -x : x);
            height = static_cast<uint32_t>(y < 0 ? -y : y);
            return width != 0 && height != 0;
        }
        pos += static_cast<size_t>(recordBytes);
    }
    return false;
}

namespace {

// Measured under Wine: text records (the largest growth) came to 12 bytes of peak memory per
// metafile byte, a saved device context to about 750 bytes and a bitmap to about 5 bytes per
// pixel. Each is rounded up.
constexpr uint64_t kDrawingBytesPerByte = 16;
constexpr uint64_t kSavedDcBytes = 1024;
constexpr uint64_t kDrawingBytesPerPixel = 8;

constexpr uint16_t kSaveDc = 0x001E;

// a + b * c, held at the largest value instead of wrapping.
uint64_t AddProduct(uint64_t a, uint64_t b, uint64_t c)
{
    if (b != 0 && c > UINT64_MAX / b) return UINT64_MAX;
    const uint64_t product = b * c;
    return product > UINT64_MAX - a ? UINT64_MAX : a + product;
}

// Pixels of the device-independent bitmap whose header starts at p, n bytes available: a core
// header (12 bytes, 16-bit sides) or any longer one (signed 32-bit sides; a negative height is
// a top-down picture). 0 when the header is not all there.
uint64_t DibPixels(const uint8_t* p, uint64_t n)
{
    if (n < 12) return 0;
    const uint32_t headerSize = Le32(p);
    if (headerSize == 12) return uint64_t{Le16(p + 4)} * Le16(p + 6);
    if (headerSize < 16) return 0;
    const int64_t width = static_cast<int32_t>(Le32(p + 4));
    const int64_t height = static_cast<int32_t>(Le32(p + 8));
    return static_cast<uint64_t>(width < 0 ? -width : width) * static_cast<uint64_t>(height < 0 ? -height : height);
}

// Pixels of the old device-dependent bitmap (type, width, height, ...) at p.
uint64_t Bitmap16Pixels(const uint8_t* p, uint64_t n)
{
    if (n < 6) return 0;
    const int32_t width = static_cast<int16_t>(Le16(p + 2));
    const int32_t height = static_cast<int16_t>(Le16(p + 4));
    return uint64_t(width < 0 ? -width : width) * uint64_t(height < 0 ? -height : height);
}

// Pixels of the bitmap that a record carries, 0 when it carries none. params points past the
// size and the function, n bytes of parameters. A blit record without a bitmap holds just the
// parameter words that the high byte of its function counts.
uint64_t RecordBitmapPixels(uint16_t function, uint64_t recordBytes, const uint8_t* params, uint64_t n)
{
    const bool withoutBitmap = recordBytes == (uint64_t{function} >> 8) * 2 + 6;
    auto dibAt = [&](uint64_t at) { return n > at ? DibPixels(params + at, n - at) : 0; };
    auto bitmap16At = [&](uint64_t at) { return n > at ? Bitmap16Pixels(params + at, n - at) : 0; };
    switch (function) {
    case 0x0940: return withoutBitmap ? 0 : dibAt(16);      // DIBBITBLT
    case 0x0B41: return withoutBitmap ? 0 : dibAt(20);      // DIBSTRETCHBLT
    case 0x0F43: return dibAt(22);                           // STRETCHDIB
    case 0x0D33: return dibAt(18);                           // SETDIBTODEV
    case 0x0922: return withoutBitmap ? 0 : bitmap16At(16); // BITBLT
    case 0x0B23: return withoutBitmap ? 0 : bitmap16At(20); // STRETCHBLT
    case 0x01F9: return bitmap16At(0);                       // CREATEPATTERNBRUSH
    case 0x0142:                                             // DIBCREATEPATTERNBRUSH
        // Style BS_PATTERN carries an old bitmap, every other style a device-independent one.
        if (n < 4) return 0;
        return Le16(params) == 3 ? bitmap16At(4) : dibAt(4);
    default: return 0;
    }
}

} // namespace

uint64_t EstimateWmfDrawingBytes(const uint8_t* bytes, size_t length)
{
    if (!bytes) return 0;
    uint64_t total = AddProduct(0, length, kDrawingBytesPerByte);
    if (length < kMetaHeader) return total;
    size_t pos = kMetaHeader;
    // Records up to the end record or the first one whose size is broken, where playing stops.
    while (length - pos >= 6) {
        const uint64_t recordBytes = std::min<uint64_t>(uint64_t{Le32(bytes + pos)} * 2, length - pos);
        const uint16_t function = Le16(bytes + pos + 4);
        if (function == 0 || recordBytes < 6) break;
        if (function == kSaveDc) total = AddProduct(total, 1, kSavedDcBytes);
        const uint64_t pixels =
            RecordBitmapPixels(function, uint64_t{Le32(bytes + pos)} * 2, bytes + pos + 6, recordBytes - 6);
        total = AddProduct(total, pixels, kDrawingBytesPerPixel);
        pos += static_cast<size_t>(recordBytes);
    }
    return total;
}

} // namespace zv
