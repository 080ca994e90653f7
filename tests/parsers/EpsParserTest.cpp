// The DOS EPS header and the checks a metafile preview must pass before GDI sees it.
#include "FormatBuilders.h"

#include "handlers/EpsParser.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

using namespace zvtest;

namespace {

TEST(EpsParserTest, HeaderNeedsTheMagicAndAll32Bytes)
{
    // The default PostScript text is 24 bytes, so the WMF starts at 30+24 = 54 and the TIFF at
    // 54+30 = 84.
    const Bytes eps = BuildEps(Bytes(10, 1), Bytes(30, 2));
    zv::EpsHeader h;
    ASSERT_TRUE(zv::ParseEpsHeader(eps.data(), eps.size(), h));
    EXPECT_EQ(h.postScriptOffset, 30u);
    EXPECT_EQ(h.wmfLength, 30u);
    EXPECT_EQ(h.tiffLength, 10u);
    EXPECT_EQ(h.tiffOffset, h.wmfOffset + 30);
    // A 31-byte prefix is refused, because the read needs 32 bytes even though BuildEps writes 30
    // header bytes.
    EXPECT_FALSE(zv::ParseEpsHeader(eps.data(), 31, h));
    const Bytes ps = {'%', '!', 'P', 'S', '-', 'A', 'd', 'o', 'b', 'e', '-', '3', '.', '0', ' ', 'E',
                      'P', 'S', 'F', '-', '3', '.', '0', '\n', 0, 0, 0, 0, 0, 0, 0, 0};
    // This is 32 bytes of plain PostScript text without the binary magic, so it is not taken as a
    // header.
    EXPECT_FALSE(zv::ParseEpsHeader(ps.data(), ps.size(), h));
}

TEST(EpsParserTest, APreviewCountsOnlyWhenItFitsTheInput)
{
    // Offset plus length may reach the input size but not pass it: 100+50 = 150 fits, and 100+51
    // does not. A zero offset or a zero length is refused.
    EXPECT_TRUE(zv::EpsPreviewFits(100, 50, 150));
    EXPECT_FALSE(zv::EpsPreviewFits(100, 51, 150));
    EXPECT_FALSE(zv::EpsPreviewFits(0, 50, 150));
    EXPECT_FALSE(zv::EpsPreviewFits(100, 0, 150));
    // The sum of two 32-bit fields must not wrap.
    EXPECT_FALSE(zv::EpsPreviewFits(0xFFFFFFF0, 0x20, 0x10));
    // 0xFFFFFFF0+0x20 is exactly 0x100000010. When added in 32 bits it would wrap to 0x10, so the
    // first case only fails if the sum is kept wide. This input equals the sum and so fits.
    EXPECT_TRUE(zv::EpsPreviewFits(0xFFFFFFF0, 0x20, 0x100000010));
}

// Writes an 18-byte (9-word) metafile header: type, header size in words, version, total size in
// words, a 16-bit field, the largest record size, and a last 16-bit field.
Bytes MetaHeader(uint32_t totalWords, uint16_t headerWords = 9)
{
    Bytes b;
    PutLe(b, 1, 2);
    PutLe(b, headerWords, 2);
    PutLe(b, 0x300, 2);
    PutLe(b, totalWords, 4);
    PutLe(b, 0, 2);
    PutLe(b, 3, 4);
    PutLe(b, 0, 2);
    return b;
}

// The placeable header is 22 bytes: its 32-bit key, then zeros.
Bytes Placeable() { Bytes b; PutLe(b, 0x9AC6CDD7, 4); b.resize(22, 0); return b; }

TEST(EpsParserTest, MetafileChecks)
{
    // 9 header words plus the 3-word end record give 12 words, which is 24 bytes. Two zero bytes
    // past the declared total are added, and the expected count still covers all 26 bytes.
    Bytes plain = MetaHeader(12);
    PutLe(plain, 3, 4);  // end-of-file record
    PutLe(plain, 0, 2);
    plain.resize(26, 0);
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
        size_t start;
    };
    Bytes placeable = Placeable();
    Append(placeable, plain);
    Bytes placeableShort = Placeable();
    // 22+4 bytes leave too little room for the 18-byte header after the placeable one.
    placeableShort.resize(26, 0);  // 4 bytes after the placeable header
    Bytes wrongHeaderSize = MetaHeader(12, 8);
    wrongHeaderSize.resize(26, 0);
    // 14 words is 28 bytes, but only 26 are present.
    Bytes tooLong = MetaHeader(14);
    tooLong.resize(26, 0);
    // 0xFFFFFFFF words times 2 bytes is about 8 GiB, far past the 26 bytes given.
    Bytes hugeTotal = MetaHeader(0xFFFFFFFF);
    hugeTotal.resize(26, 0);
    const Case cases[] = {
        {"plain", plain, true, 0},
        {"placeable", placeable, true, 22},
        {"25 bytes", Bytes(plain.begin(), plain.begin() + 25), false, 0},
        {"placeable header and 4 bytes", placeableShort, false, 0},
        {"header size not 9 words", wrongHeaderSize, false, 0},
        {"total size past the bytes", tooLong, false, 0},
        {"total size of 8 GiB", hugeTotal, false, 0},
    };
    for (const Case& c : cases) {
        // start is preset to 99 so that an output that is never set shows up in the check.
        size_t start = 99, count = 0;
        EXPECT_EQ(zv::LocateWmf(c.bytes.data(), c.bytes.size(), start, count), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(start, c.start) << c.name;
            EXPECT_EQ(count, c.bytes.size() - c.start) << c.name;
        }
    }
}

TEST(EpsParserTest, WindowExtentIsTheFirstSetWindowExtRecord)
{
    // A record's size is its 3 words of size and function, plus one word per parameter.
    auto record = [](uint16_t function, std::vector<int16_t> params) {
        Bytes r;
        PutLe(r, 3 + params.size(), 4);
        PutLe(r, function, 2);
        for (int16_t p : params) PutLe(r, static_cast<uint16_t>(p), 2);
        return r;
    };
    struct Case {
        const char* name;
        std::vector<Bytes> records;
        bool found;
        uint32_t width, height;
    };
    // Parameters are stored height first, so {40, 80} gives width 80 and height 40. A negative
    // side counts by its magnitude, and the walk stops at the function-0 end record.
    const Case cases[] = {
        {"after the origin", {record(0x020B, {0, 0}), record(0x020C, {40, 80}), record(0, {})}, true, 80, 40},
        {"negative height (y up)", {record(0x020C, {-48, 64})}, true, 64, 48},
        {"first one counts", {record(0x020C, {10, 20}), record(0x020C, {30, 40})}, true, 20, 10},
        {"none before the end record", {record(0x0103, {8}), record(0, {}), record(0x020C, {1, 1})}, false, 0, 0},
        {"zero side", {record(0x020C, {0, 80})}, false, 0, 0},
        {"record too short for its parameters", {record(0x020C, {5})}, false, 0, 0},
        {"no records", {}, false, 0, 0},
    };
    for (const Case& c : cases) {
        // The header declares only its own 9 words, yet the appended records are still walked, so
        // the walk is bounded by the bytes given.
        Bytes wmf = MetaHeader(9);
        for (const Bytes& r : c.records) Append(wmf, r);
        uint32_t width = 0, height = 0;
        EXPECT_EQ(zv::FindWmfWindowExtent(wmf.data(), wmf.size(), width, height), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(width, c.width) << c.name;
            EXPECT_EQ(height, c.height) << c.name;
        }
    }
    // A record whose size runs past the bytes, or claims fewer than 3 words, ends the walk.
    Bytes past = MetaHeader(9);
    // A record of 1000 words runs far past the 26 bytes that remain.
    PutLe(past, 1000, 4);
    PutLe(past, 0x020C, 2);
    PutLe(past, 1, 2);
    PutLe(past, 1, 2);
    uint32_t w = 0, h = 0;
    EXPECT_FALSE(zv::FindWmfWindowExtent(past.data(), past.size(), w, h));
    Bytes tiny = MetaHeader(9);
    // A size of 2 words is below the 3 words that size and function take up.
    PutLe(tiny, 2, 4);
    PutLe(tiny, 0x020C, 2);
    PutLe(tiny, 1, 2);
    PutLe(tiny, 1, 2);
    EXPECT_FALSE(zv::FindWmfWindowExtent(tiny.data(), tiny.size(), w, h));
}

// Bitmaps that declare width x height pixels in next to no bytes, beside RleDib: a core header
// of 1-bit pixels and an old device-dependent bitmap.
Bytes CoreDib(uint16_t width, uint16_t height)
{
    // A 12-byte core header with 16-bit sides, 1 plane and 1 bit per pixel, followed by 6 palette
    // bytes and 4 data bytes.
    Bytes b;
    PutLe(b, 12, 4);
    PutLe(b, width, 2);
    PutLe(b, height, 2);
    PutLe(b, 1, 2);
    PutLe(b, 1, 2);
    b.resize(12 + 6 + 4, 0);
    return b;
}

Bytes Bitmap16(int16_t width, int16_t height)
{
    // Fields in order: type, width, height, 2 bytes per row, 1 plane and 1 bit per pixel, then
    // zero padding to 18 bytes.
    Bytes b;
    PutLe(b, 0, 2);
    PutLe(b, static_cast<uint16_t>(width), 2);
    PutLe(b, static_cast<uint16_t>(height), 2);
    PutLe(b, 2, 2);
    b.push_back(1);
    b.push_back(1);
    b.resize(18, 0);
    return b;
}

TEST(EpsParserTest, DrawingMemoryChargesBytesSavedStatesAndUnpackedBitmaps)
{
    constexpr uint64_t kGiB = 1073741824;
    // The parameter words each record kind takes before its bitmap.
    const std::vector<int16_t> blit(8, 0), stretch(10, 0), stretchDib(11, 0), toDevice(9, 0);
    std::vector<Bytes> lines, saves, savesAfterEnd = {WmfRecord(0, {})}, savesAfterBrokenSize;
    // 1000 records with two parameters each: every one is small, and the total stays under
    // 1,000,000.
    for (int i = 0; i < 1000; ++i) lines.push_back(WmfRecord(0x0213, {static_cast<int16_t>(i), 5}));
    for (int i = 0; i < 1000; ++i) saves.push_back(WmfRecord(0x001E, {}));
    savesAfterEnd.insert(savesAfterEnd.end(), saves.begin(), saves.end());
    Bytes broken = WmfRecord(0x0213, {1, 1});
    // The size word is set to 2. The walk must stop here, so the SaveDC records after it are not
    // charged.
    broken[0] = 2;  // fewer than the 3 words of size and function
    savesAfterBrokenSize.push_back(broken);
    savesAfterBrokenSize.insert(savesAfterBrokenSize.end(), saves.begin(), saves.end());
    struct Case {
        const char* name;
        std::vector<Bytes> records;
        uint64_t atLeast;
        uint64_t below;  // 0: no upper bound
    };
    const Case cases[] = {
        {"1000 lines", lines, 10000, 1000000},
        // Each open saved state holds a whole device context.
        {"1000 SaveDC records", saves, 700000, 0},
        {"SaveDC records after the end record", savesAfterEnd, 0, 200000},
        {"SaveDC records after a broken size", savesAfterBrokenSize, 0, 200000},
        // Compressed or 1-bit data of a few bytes can unpack to gigabytes.
        {"DIBBITBLT", {WmfRecord(0x0940, blit, RleDib(20000, 20000))}, kGiB, 0},
        {"DIBSTRETCHBLT, top-down", {WmfRecord(0x0B41, stretch, RleDib(20000, -20000))}, kGiB, 0},
        {"STRETCHDIB", {WmfRecord(0x0F43, stretchDib, RleDib(20000, 20000))}, kGiB, 0},
        {"SETDIBTODEV", {WmfRecord(0x0D33, toDevice, RleDib(20000, 20000))}, kGiB, 0},
        {"STRETCHDIB with a core header", {WmfRecord(0x0F43, stretchDib, CoreDib(65535, 65535))}, kGiB, 0},
        {"BITBLT", {WmfRecord(0x0922, blit, Bitmap16(32767, 32767))}, kGiB, 0},
        {"STRETCHBLT", {WmfRecord(0x0B23, stretch, Bitmap16(-32768, 32767))}, kGiB, 0},
        {"CREATEPATTERNBRUSH", {WmfRecord(0x01F9, {}, Bitmap16(32767, 32767))}, kGiB, 0},
        {"DIBCREATEPATTERNBRUSH", {WmfRecord(0x0142, {0, 0}, RleDib(20000, 20000))}, kGiB, 0},
        {"DIBCREATEPATTERNBRUSH of style BS_PATTERN", {WmfRecord(0x0142, {3, 0}, Bitmap16(32767, 32767))}, kGiB, 0},
        // The blits that carry no bitmap have one more parameter word instead.
        {"DIBBITBLT without a bitmap", {WmfRecord(0x0940, std::vector<int16_t>(9, 0x7FFF))}, 0, 100000},
        {"DIBSTRETCHBLT without a bitmap", {WmfRecord(0x0B41, std::vector<int16_t>(11, 0x7FFF))}, 0, 100000},
        {"bitmap header cut short", {WmfRecord(0x0F43, stretchDib, Bytes(10, 40))}, 0, 100000},
        // 2^31 x 2^31 pixels must not wrap around to a small charge.
        {"sides of 2^31", {WmfRecord(0x0F43, stretchDib, RleDib(INT32_MIN, INT32_MIN))}, UINT64_MAX, 0},
    };
    for (const Case& c : cases) {
        const Bytes wmf = BuildWmf(c.records);
        // Each case is built with a right header and an end record, so only the records differ.
        const uint64_t estimate = zv::EstimateWmfDrawingBytes(wmf.data(), wmf.size());
        EXPECT_GE(estimate, c.atLeast) << c.name;
        // The estimate is never below the file's own size, whatever the records hold.
        EXPECT_GE(estimate, wmf.size()) << c.name;
        if (c.below) {
            EXPECT_LT(estimate, c.below) << c.name;
        }
    }
    // A record claiming to run past the bytes is looked at as far as the bytes go.
    Bytes past = BuildWmf({WmfRecord(0x0F43, stretchDib, RleDib(20000, 20000))});
    // The 6-byte end record is dropped. Offset 18 is the first record's size field, just after the
    // 18-byte header.
    past.resize(past.size() - 6);  // without the end record
    SetEpsField(past, 18, 0x7FFFFFFF);  // the record's size in words
    EXPECT_GE(zv::EstimateWmfDrawingBytes(past.data(), past.size()), kGiB);
    // Null data gives 0 whatever size is passed.
    EXPECT_EQ(zv::EstimateWmfDrawingBytes(nullptr, 100), 0u);
}

} // namespace
