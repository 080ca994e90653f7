// The PNG and JPEG header sizes read before a decoder is made.
#include "FormatBuilders.h"

#include "engine/ImageHeader.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace zvtest;

namespace {

// The reader refuses any range past the end. Testing length against size - offset, rather than
// offset + length against size, keeps the check from overflowing.
zv::ImageHeader Read(const Bytes& b)
{
    return zv::ReadImageHeader([&b](uint64_t offset, size_t length, uint8_t* out) {
        if (offset > b.size() || length > b.size() - offset) return false;
        std::memcpy(out, b.data() + offset, length);
        return true;
    });
}

// The length field counts its own two bytes plus the payload, so an empty payload has length 2.
Bytes Segment(uint8_t marker, const Bytes& payload)
{
    Bytes s = {0xFF, marker};
    PutBe(s, payload.size() + 2, 2);
    Append(s, payload);
    return s;
}

Bytes FrameHeader(uint16_t width, uint16_t height)
{
    // Precision 8, height then width, and 3 components. No component entries follow, so the
    // payload is 6 bytes.
    Bytes f = {8};
    PutBe(f, height, 2);
    PutBe(f, width, 2);
    f.push_back(3);
    return f;
}

TEST(ImageHeaderTest, PngSizeComesFromItsHeaderChunk)
{
    // The 8-byte signature, then the IHDR chunk's length 13 and its type; width and height follow
    // big-endian, making 24 bytes. The 23-byte prefix loses the last height byte.
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    PutBe(png, 30000, 4);
    PutBe(png, 20000, 4);
    const zv::ImageHeader h = Read(png);
    EXPECT_EQ(h.kind, zv::ImageKind::Png);
    EXPECT_EQ(h.width, 30000u);
    EXPECT_EQ(h.height, 20000u);
    EXPECT_EQ(Read(Bytes(png.begin(), png.begin() + 23)).kind, zv::ImageKind::Unknown);
    // Byte 12 is the first letter of the chunk type, so the chunk is no longer IHDR.
    png[12] = 'X';
    EXPECT_EQ(Read(png).kind, zv::ImageKind::Unknown);
}

TEST(ImageHeaderTest, JpegSizeComesFromTheFirstFrameHeaderPastOtherSegments)
{
    struct Case {
        const char* name;
        Bytes bytes;
        zv::ImageKind kind;
        uint32_t width, height;
    };
    auto jpeg = [](std::vector<Bytes> parts) {
        Bytes b = {0xFF, 0xD8};
        for (const Bytes& p : parts) Append(b, p);
        return b;
    };
    // 0xC0, 0xC1 and 0xC2 frame headers are all read. 0xC4 is skipped as a table. A 0xDA scan
    // before any frame ends the walk with Unknown.
    const Case cases[] = {
        {"baseline after APP0 and a table", jpeg({Segment(0xE0, Bytes(14, 0)), Segment(0xDB, Bytes(65, 1)),
                                                  Segment(0xC0, FrameHeader(65500, 40000))}),
         zv::ImageKind::Jpeg, 65500, 40000},
        {"progressive after a large APP1", jpeg({Segment(0xE1, Bytes(60000, 2)), Segment(0xC2, FrameHeader(4000, 3000))}),
         zv::ImageKind::Jpeg, 4000, 3000},
        {"fill bytes before the marker", jpeg({Bytes{0xFF, 0xFF}, Segment(0xC1, FrameHeader(10, 20))}),
         zv::ImageKind::Jpeg, 10, 20},
        {"Huffman table is no frame", jpeg({Segment(0xC4, Bytes(20, 0)), Segment(0xC0, FrameHeader(7, 9))}),
         zv::ImageKind::Jpeg, 7, 9},
        {"scan before any frame", jpeg({Segment(0xDA, Bytes(10, 0)), Segment(0xC0, FrameHeader(7, 9))}),
         zv::ImageKind::Unknown, 0, 0},
        {"segment length below 2", jpeg({Bytes{0xFF, 0xE0, 0x00, 0x01}}), zv::ImageKind::Unknown, 0, 0},
        {"frame header cut short", jpeg({Bytes{0xFF, 0xC0, 0x00, 0x11, 8, 0}}), zv::ImageKind::Unknown, 0, 0},
        {"stray bytes and FF 00 before a marker", jpeg({Bytes{0x12, 0x34, 0xFF, 0x00}, Segment(0xC0, FrameHeader(7, 9))}),
         zv::ImageKind::Jpeg, 7, 9},
        {"garbage after SOI", jpeg({Bytes{0x12, 0x34}}), zv::ImageKind::Unknown, 0, 0},
        {"GIF", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, zv::ImageKind::Unknown, 0, 0},
    };
    for (const Case& c : cases) {
        const zv::ImageHeader h = Read(c.bytes);
        EXPECT_EQ(h.kind, c.kind) << c.name;
        EXPECT_EQ(h.width, c.width) << c.name;
        EXPECT_EQ(h.height, c.height) << c.name;
    }
}

TEST(ImageHeaderTest, TheMarkerWalkIsBoundedAndSaysSoWhenItStopsShort)
{
    // Segments of maximum length past 1 MiB, or more segments than the walk takes: it gives up
    // instead of reading on, and says that a frame header may still follow.
    Bytes large = {0xFF, 0xD8};
    // Each segment is 65537 bytes with its marker and length, so 20 of them pass 1 MiB before the
    // frame header.
    for (int i = 0; i < 20; ++i) Append(large, Segment(0xE2, Bytes(65533, 0)));
    Bytes many = {0xFF, 0xD8};
    // 300 empty comment segments are more than the walk takes; the 10 below are not.
    for (int i = 0; i < 300; ++i) Append(many, Segment(0xFE, Bytes()));
    for (Bytes* b : {&large, &many}) {
        Append(*b, Segment(0xC0, FrameHeader(1, 1)));
        const zv::ImageHeader h = Read(*b);
        EXPECT_EQ(h.kind, zv::ImageKind::Jpeg);
        // The kind is still Jpeg, with width 0 and this flag set, so a caller can tell a walk that
        // gave up from a file that has no frame header.
        EXPECT_TRUE(h.frameNotReached);
        EXPECT_EQ(h.width, 0u);
    }
    Bytes few = {0xFF, 0xD8};
    for (int i = 0; i < 10; ++i) Append(few, Segment(0xFE, Bytes()));
    Append(few, Segment(0xC0, FrameHeader(1, 1)));
    EXPECT_FALSE(Read(few).frameNotReached);
}

} // namespace
