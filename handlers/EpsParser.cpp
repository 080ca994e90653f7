#include "handlers/EpsParser.h"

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

} // namespace zv
