// The PSD byte parser: header, resource walk, raw-thumbnail bounds, composite sampling, PackBits.
#include "FormatBuilders.h"
#include "MemoryPsdInput.h"

#include "handlers/PsdParser.h"

#include <gtest/gtest.h>

#include <string>

using namespace zvtest;

namespace {

// The header tests patch this document at fixed big-endian PSD header offsets: version at 4..5,
// channel count at 12..13, height at 14..17, width at 18..21, depth at 22..23 and mode at 24..25.
Bytes Header(const PsdFields& s) { return BuildPsd(s); }

TEST(PsdParserTest, HeaderAcceptsOnlyTheDocumentedRanges)
{
    struct Case {
        const char* name;
        void (*change)(Bytes&);
        bool accepted;
    };
    // The limits are tested in pairs, 56 against 57 channels and 300000 against 300001 pixels
    // wide, so moving either limit by one fails a case. Version 2 is PSB, and depth and mode are
    // not judged by the header parse.
    const Case cases[] = {
        {"plain PSD", [](Bytes&) {}, true},
        {"PSB", [](Bytes& b) { b[5] = 2; }, true},
        {"version 3", [](Bytes& b) { b[5] = 3; }, false},
        {"signature", [](Bytes& b) { b[0] = '9'; }, false},
        {"no channels", [](Bytes& b) { b[12] = 0; b[13] = 0; }, false},
        {"56 channels", [](Bytes& b) { b[13] = 56; }, true},
        {"57 channels", [](Bytes& b) { b[13] = 57; }, false},
        {"height 0", [](Bytes& b) { b[14] = b[15] = b[16] = b[17] = 0; }, false},
        {"width 300001", [](Bytes& b) { b[18] = 0; b[19] = 0x04; b[20] = 0x93; b[21] = 0xE1; }, false},
        {"width 300000", [](Bytes& b) { b[18] = 0; b[19] = 0x04; b[20] = 0x93; b[21] = 0xE0; }, true},
        {"depth and mode are not judged here", [](Bytes& b) { b[23] = 7; b[25] = 77; }, true},
    };
    // Each case starts from a fresh default document, so one case's change cannot leak into the
    // next.
    for (const Case& c : cases) {
        Bytes b = Header(PsdFields());
        c.change(b);
        zv::PsdHeader h;
        EXPECT_EQ(zv::ParsePsdHeader(b.data(), b.size(), h), c.accepted) << c.name;
    }
    Bytes b = Header(PsdFields());
    zv::PsdHeader h;
    // 29 bytes is one short of the 30-byte fixed header, after which the colour mode data begins.
    EXPECT_FALSE(zv::ParsePsdHeader(b.data(), 29, h)) << "29 bytes";
}

TEST(PsdParserTest, HeaderLocatesTheResourcesBehindTheColourModeData)
{
    // Indexed mode with a 768-byte table puts a non-empty section between the header and the
    // resources, so the offsets below are checked against a length that is not zero.
    PsdFields s;
    s.mode = 2;
    s.channels = 1;
    s.colorMode.assign(768, 7);
    const Bytes b = BuildPsd(s);
    zv::PsdHeader h;
    ASSERT_TRUE(zv::ParsePsdHeader(b.data(), b.size(), h));
    EXPECT_EQ(h.colorModeOffset, 30u);
    EXPECT_EQ(h.colorModeLength, 768u);
    // The resources begin after the colour data and their own 4-byte length field: 30 + 768 + 4 =
    // 802.
    EXPECT_EQ(h.resourcesOffset, 30u + 768 + 4);
    EXPECT_EQ(h.width, 4u);
    EXPECT_EQ(h.height, 2u);
    EXPECT_FALSE(h.psb);
}

// An n-byte buffer that starts with the JPEG marker FF D8 and is otherwise filled with 0x55.
Bytes Jpegish(size_t n) { Bytes b(n, 0x55); b[0] = 0xFF; b[1] = 0xD8; return b; }

TEST(PsdParserTest, ResourceWalkPrefers1036WhicheverComesFirst)
{
    // A format 0 raw thumbnail of 2 x 1 pixels with 8 data bytes, and a format 1 JPEG of 16 x 12
    // pixels with 40 data bytes.
    const Bytes raw = ThumbnailData(0, 2, 1, 8, 24, Bytes(8, 1));
    const Bytes jpeg = ThumbnailData(1, 16, 12, 48, 24, Jpegish(40));
    for (bool jpegFirst : {true, false}) {
        Bytes res;
        // The leading block has an odd-length name and the last an even-length one, so the padding
        // of the name field must be handled before either thumbnail is reached.
        Append(res, ResourceBlock(1005, Bytes(16, 0), "odd"));
        Append(res, ResourceBlock(jpegFirst ? 1036 : 1033, jpegFirst ? jpeg : raw));
        Append(res, ResourceBlock(jpegFirst ? 1033 : 1036, jpegFirst ? raw : jpeg, "ab"));
        zv::PsdThumbnail t;
        ASSERT_TRUE(zv::FindPsdThumbnail(res.data(), res.size(), t)) << jpegFirst;
        EXPECT_FALSE(t.bgr);
        EXPECT_EQ(t.format, 1u);
        EXPECT_EQ(t.width, 16u);
        EXPECT_EQ(t.height, 12u);
        EXPECT_EQ(t.dataLength, 40u);
        // dataOffset indexes the resource bytes given to the walk, here landing on the JPEG's
        // first byte.
        EXPECT_EQ(res[t.dataOffset], 0xFF);
    }
}

TEST(PsdParserTest, ResourceWalkTakes1033AloneAsBgr)
{
    const Bytes res = ResourceBlock(1033, ThumbnailData(0, 2, 1, 8, 24, Bytes(8, 1)));
    zv::PsdThumbnail t;
    ASSERT_TRUE(zv::FindPsdThumbnail(res.data(), res.size(), t));
    // With 1033 alone, the raw thumbnail is taken and flagged BGR; 8 data bytes follow its 28-byte
    // thumbnail header.
    EXPECT_TRUE(t.bgr);
    EXPECT_EQ(t.dataLength, 8u);
}

TEST(PsdParserTest, ResourceWalkStopsAtWhatWasRead)
{
    Bytes res = ResourceBlock(1036, ThumbnailData(1, 16, 12, 48, 24, Jpegish(40)));
    // A block whose padded data runs one byte past the bytes read ends the walk.
    zv::PsdThumbnail t;
    // Dropping the last byte leaves the even-padded data one byte short.
    EXPECT_FALSE(zv::FindPsdThumbnail(res.data(), res.size() - 1, t));
    // A foreign signature ends it too, also before a good block.
    Bytes foreign = ResourceBlock(1005, Bytes(4, 0));
    // Replacing the 8 of the signature stops the walk there, so the good 1036 block appended after
    // it is never reached.
    foreign[0] = 'X';
    Append(foreign, res);
    EXPECT_FALSE(zv::FindPsdThumbnail(foreign.data(), foreign.size(), t));
    // A thumbnail block of fewer than 28 bytes or with a zero side is not taken.
    EXPECT_FALSE(zv::FindPsdThumbnail(ResourceBlock(1036, Bytes(27, 1)).data(), 12 + 27 + 1, t));
    const Bytes zeroWide = ResourceBlock(1036, ThumbnailData(1, 0, 12, 0, 24, Jpegish(40)));
    EXPECT_FALSE(zv::FindPsdThumbnail(zeroWide.data(), zeroWide.size(), t));
    // A huge name length or size field cannot reach past the buffer.
    Bytes hostile = {'8', 'B', 'I', 'M', 0x04, 0x0C, 0xFF, 0, 0, 0, 0, 0};
    // Resource id 0x040C is 1036; the name length 0xFF claims more bytes than the 12-byte buffer
    // holds.
    EXPECT_FALSE(zv::FindPsdThumbnail(hostile.data(), hostile.size(), t));
    Bytes hugeSize = {'8', 'B', 'I', 'M', 0x04, 0x0C, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    // The size field 0xFFFFFFFF must be refused rather than wrap an offset back into the buffer.
    EXPECT_FALSE(zv::FindPsdThumbnail(hugeSize.data(), hugeSize.size(), t));
}

TEST(PsdParserTest, CompressedSizeOutsideTheBlockFallsBackToTheBlock)
{
    // The last argument sets the compressed size to 0xFFFFFFF0, far past the block, so the length
    // falls back to the 40 bytes after the thumbnail header.
    const Bytes res = ResourceBlock(1036, ThumbnailData(1, 16, 12, 48, 24, Jpegish(40), 0xFFFFFFF0));
    zv::PsdThumbnail t;
    ASSERT_TRUE(zv::FindPsdThumbnail(res.data(), res.size(), t));
    EXPECT_EQ(t.dataLength, 40u);
}

TEST(PsdParserTest, RawThumbnailRowsMustLieWithinItsData)
{
    struct Case {
        const char* name;
        uint32_t width, height, rowBytes, dataLength;
        uint32_t stride;
    };
    // A stride of 0 means refused. A rowBytes of 0 takes width x 3 rounded up to a multiple of 4:
    // 3 pixels give 9, then 12, and 2 rows of 12 fit 24 bytes. Three rows of 8 need 24 bytes but
    // only 16 are held; 100 pixels need 300 bytes per row, not 4.
    const Case cases[] = {
        {"given stride", 2, 2, 8, 16, 8},
        {"stride from width", 3, 2, 0, 24, 12},
        {"rows longer than data", 2, 3, 8, 16, 0},
        {"stride shorter than a row of pixels", 100, 1, 4, 400, 0},
        {"height x stride overflows 32 bits", 0x10000, 0x10000, 0x30000, 0xFFFFFFFF, 0},
        {"width x 3 overflows 32 bits", 0x60000000, 1, 0, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        zv::PsdThumbnail t;
        t.width = c.width;
        t.height = c.height;
        t.rowBytes = c.rowBytes;
        t.dataLength = c.dataLength;
        EXPECT_EQ(zv::PsdRawThumbnailStride(t), c.stride) << c.name;
    }
}

TEST(PsdParserTest, StepComesFromTheLongerSide)
{
    struct Case {
        uint32_t width, height, cx, step;
    };
    // The step is the longer side over twice cx, rounded up, at least 1 and at most 64: 10000 /
    // 512 = 19.5 gives 20, 513 / 512 gives 2, 400 / 2048 gives 1, and 100000 / 512 = 195 is held
    // at 64.
    const Case cases[] = {
        {10000, 8000, 256, 20}, {8000, 10000, 256, 20}, {10000, 100, 256, 20}, {600, 10000, 256, 20},
        {100000, 100000, 256, 64}, {512, 300000, 256, 64}, {512, 512, 256, 1}, {513, 10, 256, 2},
        {400, 300, 1024, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zv::PsdCompositeStep(c.width, c.height, c.cx), c.step) << c.width << "x" << c.height << " @" << c.cx;
}

TEST(PsdParserTest, UnpackBitsFollowsTheHeaders)
{
    // 0xFE (-2) repeats the next byte 3 times and 0x02 copies 3 literal bytes, filling all 6
    // output bytes.
    const Bytes packed = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A};
    Bytes out(6, 0x11);
    zv::UnpackBits(packed.data(), packed.size(), out.data(), out.size());
    EXPECT_EQ(out, (Bytes{0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A}));

    // 0x80 (-128) does nothing, so 0x01 copies two literal bytes and the third output byte keeps
    // its 0.
    const Bytes skipped = {0x80, 0x01, 0x05, 0x06};
    Bytes two(3, 0);
    zv::UnpackBits(skipped.data(), skipped.size(), two.data(), two.size());
    EXPECT_EQ(two, (Bytes{0x05, 0x06, 0x00}));

    // Runs and literals are cut at the end of the output and of the input.
    const Bytes longRun = {0x81, 0x33};
    // 0x81 (-127) asks for 128 copies, but only 4 output bytes exist.
    Bytes small(4, 0);
    zv::UnpackBits(longRun.data(), longRun.size(), small.data(), small.size());
    EXPECT_EQ(small, Bytes(4, 0x33));
    // 0x05 asks for 6 literal bytes, but only 2 follow it.
    const Bytes shortLiteral = {0x05, 0x01, 0x02};
    Bytes rest(6, 0);
    zv::UnpackBits(shortLiteral.data(), shortLiteral.size(), rest.data(), rest.size());
    EXPECT_EQ(rest, (Bytes{0x01, 0x02, 0, 0, 0, 0}));
    const Bytes runWithoutValue = {0xFD};
    // A run header with no value byte writes nothing, so rest[0] keeps the 0x01 from the decode
    // before.
    zv::UnpackBits(runWithoutValue.data(), runWithoutValue.size(), rest.data(), rest.size());
    EXPECT_EQ(rest[0], 0x01);
}

// Fills resourcesLength from the 4-byte big-endian field just before the resources; a failed parse
// is reported through EXPECT_TRUE, but h is still returned.
zv::PsdHeader Parse(const Bytes& b)
{
    zv::PsdHeader h;
    EXPECT_TRUE(zv::ParsePsdHeader(b.data(), b.size(), h));
    const size_t at = static_cast<size_t>(h.resourcesOffset - 4);
    // The two high bytes become uint32_t before shifting, so a top byte of 0x80 or more is not
    // shifted into the sign bit of int.
    h.resourcesLength = (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (b[at + 2] << 8) | b[at + 3];
    return h;
}

// Decodes the composite of the built document at cx into 24-bit BGR.
zv::PsdStatus Decode(const Bytes& b, uint32_t cx, zv::PsdPlanes& planes, Bytes& bgr, uint32_t& stride,
                     zv::PsdCompositePlan* planOut = nullptr)
{
    // Runs plan, read and convert in order and stops at the first status that is not Ok; the plan
    // is copied out first, so a refused plan can still be inspected.
    MemoryPsdInput input(b);
    const zv::PsdHeader h = Parse(b);
    zv::PsdCompositePlan plan;
    zv::PsdStatus status = zv::PlanPsdComposite(input, h, cx, plan);
    if (planOut) *planOut = plan;
    if (status != zv::PsdStatus::Ok) return status;
    status = zv::ReadPsdComposite(input, h, plan, planes);
    if (status != zv::PsdStatus::Ok) return status;
    // The palette from the colour mode data serves indexed mode; a failed conversion is reported
    // as Fail.
    if (!planes.ToBgr24(h.mode, zv::ReadPsdPalette(input, h), bgr, stride)) return zv::PsdStatus::Fail;
    return zv::PsdStatus::Ok;
}

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};
// Pixels are stored B, G, R, with rows stride bytes apart.
Rgb PixelOf(const Bytes& bgr, uint32_t stride, uint32_t x, uint32_t y)
{
    const uint8_t* p = bgr.data() + size_t{y} * stride + size_t{x} * 3;
    return {p[2], p[1], p[0]};
}

TEST(PsdParserTest, CompositeColourModesDepthsAndCompressions)
{
    struct Case {
        const char* name;
        uint16_t mode, channels, depth;
        std::vector<uint8_t> values;  // per channel
        Rgb expected;
    };
    // CMYK is stored inverted, so 255 means no ink; with black at 51, each of 200, 100 and 50 is
    // scaled by 51 / 255 to 40, 20 and 10. Bitmap 0 shows white, Lab shows its lightness as grey,
    // and alpha is ignored.
    const Case cases[] = {
        {"RGB", 3, 3, 8, {10, 20, 30}, {10, 20, 30}},
        {"RGB with alpha", 3, 4, 8, {10, 20, 30, 0}, {10, 20, 30}},
        {"RGB 16-bit keeps the high byte", 3, 3, 16, {10, 20, 30}, {10, 20, 30}},
        {"CMYK without black ink", 4, 4, 8, {200, 100, 50, 255}, {200, 100, 50}},
        {"CMYK with black and alpha", 4, 5, 8, {200, 100, 50, 51, 0}, {40, 20, 10}},
        {"Grayscale", 1, 1, 8, {77}, {77, 77, 77}},
        {"Grayscale 16-bit", 1, 1, 16, {78}, {78, 78, 78}},
        {"Duotone", 8, 1, 8, {79}, {79, 79, 79}},
        {"Lab shows lightness", 9, 3, 8, {80, 128, 128}, {80, 80, 80}},
        {"Bitmap", 0, 1, 8, {0}, {255, 255, 255}},
        {"Indexed without palette", 2, 1, 8, {81}, {81, 81, 81}},
    };
    for (const Case& c : cases) {
        // Every case runs raw (0) and RLE (1), each in PSD and PSB form.
        for (uint16_t compression : {0, 1}) {
            for (bool psb : {false, true}) {
                PsdFields s;
                s.psb = psb;
                s.mode = c.mode;
                s.channels = c.channels;
                s.depth = c.depth;
                s.width = 5;
                s.height = 3;
                s.compression = compression;
                for (uint8_t v : c.values) s.planes.push_back(FlatPlane(s, v));
                zv::PsdPlanes planes;
                Bytes bgr;
                uint32_t stride = 0;
                const std::string what = std::string(c.name) + " comp=" + std::to_string(compression) +
                                         (psb ? " PSB" : " PSD");
                ASSERT_EQ(Decode(BuildPsd(s), 256, planes, bgr, stride), zv::PsdStatus::Ok) << what;
                EXPECT_EQ(planes.Width(), 5u) << what;
                EXPECT_EQ(planes.Height(), 3u) << what;
                // 5 pixels of 3 bytes make 15, rounded up to a stride of 16.
                EXPECT_EQ(stride, 16u) << what;
                // Both the far corner and the origin are checked, so a wrong last row or column
                // shows up.
                EXPECT_TRUE(PixelOf(bgr, stride, 4, 2) == c.expected) << what;
                EXPECT_TRUE(PixelOf(bgr, stride, 0, 0) == c.expected) << what;
            }
        }
    }
}

TEST(PsdParserTest, IndexedUsesThePaletteOfTheColourModeData)
{
    PsdFields s;
    s.mode = 2;
    s.channels = 1;
    // The table holds 256 reds, then 256 greens, then 256 blues, so index 5 reads bytes 5, 261 and
    // 517.
    s.colorMode.assign(768, 0);
    s.colorMode[5] = 200;        // red of index 5
    s.colorMode[256 + 5] = 100;  // green
    s.colorMode[512 + 5] = 50;   // blue
    s.planes.push_back(FlatPlane(s, 5));
    zv::PsdPlanes planes;
    Bytes bgr;
    uint32_t stride = 0;
    ASSERT_EQ(Decode(BuildPsd(s), 256, planes, bgr, stride), zv::PsdStatus::Ok);
    EXPECT_TRUE(PixelOf(bgr, stride, 1, 1) == (Rgb{200, 100, 50}));
}

TEST(PsdParserTest, CompositeSamplesEveryStepthRowAndColumn)
{
    PsdFields s;
    s.mode = 1;
    s.channels = 1;
    s.width = 10;
    s.height = 7;
    Bytes plane;
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x) plane.push_back(static_cast<uint8_t>(y * 16 + x));
    s.planes.push_back(plane);
    for (uint16_t compression : {0, 1}) {
        s.compression = compression;
        zv::PsdPlanes planes;
        Bytes bgr;
        uint32_t stride = 0;
        // cx 2: limit 4, step 3 for the longer side 10 -> 4 x 3.
        ASSERT_EQ(Decode(BuildPsd(s), 2, planes, bgr, stride), zv::PsdStatus::Ok);
        EXPECT_EQ(planes.Step(), 3u);
        EXPECT_EQ(planes.Width(), 4u);
        EXPECT_EQ(planes.Height(), 3u);
        // Output (3, 2) comes from column 9 and row 6, and (1, 1) from column 3 and row 3; the
        // size is ceil(10 / 3) = 4 by ceil(7 / 3) = 3.
        EXPECT_EQ(PixelOf(bgr, stride, 3, 2).r, 6 * 16 + 9);
        EXPECT_EQ(PixelOf(bgr, stride, 1, 1).r, 3 * 16 + 3);
    }
}

TEST(PsdParserTest, CompositeRefusesWhatItCannotDecode)
{
    struct Case {
        const char* name;
        void (*change)(PsdFields&);
        zv::PsdStatus status;
    };
    const Case cases[] = {
        {"Multichannel", [](PsdFields& s) { s.mode = 7; }, zv::PsdStatus::UnsupportedMode},
        {"RGB with two channels", [](PsdFields& s) { s.channels = 2; s.planes.resize(2); }, zv::PsdStatus::UnsupportedMode},
        {"depth 1", [](PsdFields& s) { s.depth = 1; }, zv::PsdStatus::UnsupportedDepth},
        {"depth 32", [](PsdFields& s) { s.depth = 32; }, zv::PsdStatus::UnsupportedDepth},
        {"ZIP", [](PsdFields& s) { s.compression = 2; }, zv::PsdStatus::UnsupportedCompression},
        {"raw rows missing", [](PsdFields& s) { s.truncateImageData = true; }, zv::PsdStatus::Fail},
        {"row counts missing", [](PsdFields& s) { s.compression = 1; s.truncateImageData = true; }, zv::PsdStatus::Fail},
    };
    for (const Case& c : cases) {
        PsdFields s;
        // Every case starts from three flat planes of 1, 2 and 3 before its change is applied.
        for (uint8_t v : {1, 2, 3}) s.planes.push_back(FlatPlane(s, v));
        c.change(s);
        zv::PsdPlanes planes;
        Bytes bgr;
        uint32_t stride = 0;
        zv::PsdCompositePlan plan;
        EXPECT_EQ(Decode(BuildPsd(s), 256, planes, bgr, stride, &plan), c.status) << c.name;
        // Even a refused compression leaves its value in the plan.
        if (c.status == zv::PsdStatus::UnsupportedCompression) {
            EXPECT_EQ(plan.compression, 2u);
        }
    }
}

TEST(PsdParserTest, AFortyByteHeaderClaimingHugePlanesIsRefusedBeforeAllocating)
{
    // CMYK 512 x 300000 raw: the old step rule made its planes 614 MB at 256 px.
    PsdFields s;
    s.mode = 4;
    s.channels = 4;
    s.width = 512;
    s.height = 300000;
    // Without the image rows the file stays at most 48 bytes, far smaller than the planes its
    // header claims.
    s.truncateImageData = true;
    const Bytes b = BuildPsd(s);
    EXPECT_LE(b.size(), 48u);
    for (uint32_t cx : {256u, 1024u}) {
        MemoryPsdInput input(b);
        zv::PsdCompositePlan plan;
        EXPECT_EQ(zv::PlanPsdComposite(input, Parse(b), cx, plan), zv::PsdStatus::Fail) << cx;
        // The refusal must come after reading no more than 8 bytes.
        EXPECT_LE(input.largestRead, 8u);
    }
    // The same header with a file that claims to hold the rows: the sampled planes stay small.
    MemoryPsdInput claimed(b);
    // 512 x 300000 x 4 bytes of raw rows plus 64 makes the claimed size big enough for the raw
    // data.
    claimed.ReportSize(uint64_t{512} * 300000 * 4 + 64);
    zv::PsdCompositePlan plan;
    ASSERT_EQ(zv::PlanPsdComposite(claimed, Parse(b), 1024, plan), zv::PsdStatus::Ok);
    // At cx 1024, 300000 / 2048 = 146.5 is held at 64; the planes are then ceil(512 / 64) = 8 by
    // ceil(300000 / 64) = 4688.
    EXPECT_EQ(plan.step, 64u);
    EXPECT_EQ(plan.outWidth, 8u);
    EXPECT_EQ(plan.outHeight, 4688u);
}

TEST(PsdParserTest, PlanesPastTheDecodeCapAreRefused)
{
    PsdFields s;
    s.width = 300000;
    s.height = 300000;
    s.truncateImageData = true;
    const Bytes b = BuildPsd(s);
    MemoryPsdInput input(b);
    input.ReportSize(uint64_t{1} << 40);
    zv::PsdCompositePlan plan;
    // An unbounded edge (the test tool has no size cap) would make 150000 x 150000 planes.
    EXPECT_EQ(zv::PlanPsdComposite(input, Parse(b), 100000, plan), zv::PsdStatus::TooLarge);
    EXPECT_EQ(zv::PlanPsdComposite(input, Parse(b), 4096, plan), zv::PsdStatus::Ok);
}

TEST(PsdParserTest, HostilePackBitsCountsEndTheDecode)
{
    PsdFields s;
    s.compression = 1;
    for (uint8_t v : {1, 2, 3}) s.planes.push_back(FlatPlane(s, v));
    Bytes b = BuildPsd(s);
    const zv::PsdHeader h = Parse(b);
    // After the resources come a 4-byte layer section length and the 2-byte compression field, and
    // then the RLE row counts, 2 bytes each in PSD.
    const size_t table = static_cast<size_t>(h.resourcesOffset + h.resourcesLength + 4 + 2);
    // A count too large to be read still moves the offset, here far beyond the file.
    b[table + 2 * 2] = 0xFF;
    // The third row count becomes 0xFFF0.
    b[table + 2 * 2 + 1] = 0xF0;
    zv::PsdPlanes planes;
    Bytes bgr;
    uint32_t stride = 0;
    EXPECT_EQ(Decode(b, 256, planes, bgr, stride), zv::PsdStatus::Fail);
}

TEST(PsdParserTest, TheDeadlineIsCheckedBeforeEveryRow)
{
    PsdFields s;
    s.height = 6;
    for (uint8_t v : {1, 2, 3}) s.planes.push_back(FlatPlane(s, v));
    for (uint16_t compression : {0, 1}) {
        s.compression = compression;
        const Bytes b = BuildPsd(s);
        MemoryPsdInput input(b);
        // Three planes of 6 rows make 18 rows, so a true answer on the fifth question ends the
        // read early.
        input.ExpireAfter(5);
        const zv::PsdHeader h = Parse(b);
        zv::PsdCompositePlan plan;
        ASSERT_EQ(zv::PlanPsdComposite(input, h, 256, plan), zv::PsdStatus::Ok);
        zv::PsdPlanes planes;
        EXPECT_EQ(zv::ReadPsdComposite(input, h, plan, planes), zv::PsdStatus::Timeout) << compression;
        // Exactly five questions show the read stopped at the first true answer.
        EXPECT_EQ(input.expiredQuestions, 5u);
    }
}

TEST(PsdParserTest, UnknownSizeCannotDecodeTheComposite)
{
    PsdFields s;
    for (uint8_t v : {1, 2, 3}) s.planes.push_back(FlatPlane(s, v));
    const Bytes b = BuildPsd(s);
    MemoryPsdInput input(b);
    // A size of 0 means unknown, and the plan refuses it.
    input.ReportSize(0);
    zv::PsdCompositePlan plan;
    EXPECT_EQ(zv::PlanPsdComposite(input, Parse(b), 256, plan), zv::PsdStatus::Fail);
}

} // namespace
