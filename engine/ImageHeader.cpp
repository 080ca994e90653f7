#include "engine/ImageHeader.h"

#include <cstring>

namespace zv {

namespace {

constexpr uint64_t kJpegWalkLimit = 1048576;
constexpr int kJpegMaxSegments = 256;

uint16_t Be16At(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32At(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool IsStartOfFrame(uint8_t marker)
{
    // C0..CF except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool IsStandalone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8); }

ImageHeader ReadJpeg(const HeaderReader& read)
{
    ImageHeader header;
    uint64_t pos = 2;
    uint8_t bytes[9];
    for (int segments = 0; segments < kJpegMaxSegments && pos < kJpegWalkLimit; ++segments) {
        if (!read(pos, 2, bytes)) return header;
        // Decoders pass over stray bytes, fill bytes and FF 00 where a marker should be.
        if (bytes[0] != 0xFF) {
            ++pos;
            continue;
        }
        const uint8_t marker = bytes[1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++pos;
            continue;
        }
        if (marker == 0x00) {
            pos += 2;
            continue;
        }
        if (IsStandalone(marker)) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return header;  // end of image or scan: no frame header
        if (!read(pos + 2, 2, bytes)) return header;
        const uint16_t length = Be16At(bytes);
        if (length < 2) return header;
        if (IsStartOfFrame(marker)) {
            if (length < 7 || !read(pos + 4, 5, bytes)) return header;
            header.kind = ImageKind::Jpeg;
            header.height = Be16At(bytes + 1);
            header.width = Be16At(bytes + 3);
            return header;
        }
        pos += 2 + uint64_t{length};
    }
    // The decoder would walk on to a frame header of any size.
    header.kind = ImageKind::Jpeg;
    header.frameNotReached = true;
    return header;
}

} // namespace

ImageHeader ReadImageHeader(const HeaderReader& read)
{
    ImageHeader header;
    uint8_t head[24];
    if (!read || !read(0, 2, head)) return header;
    if (head[0] == 0xFF && head[1] == 0xD8) return ReadJpeg(read);

    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!read(0, 24, head) || std::memcmp(head, kPngSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return header;
    header.kind = ImageKind::Png;
    header.width = Be32At(head + 16);
    header.height = Be32At(head + 20);
    return header;
}

} // namespace zv
