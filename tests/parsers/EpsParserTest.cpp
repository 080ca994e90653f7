// The DOS EPS header and the checks a metafile preview must pass before GDI sees it.
#include "FormatBuilders.h"

#include "handlers/EpsParser.h"

#include <gtest/gtest.h>

using namespace zvtest;

namespace {

TEST(EpsParserTest, HeaderNeedsTheMagicAndAll32Bytes)
{
    const Bytes eps = BuildEps(Bytes(10, 1), Bytes(30, 2));
    zv::EpsHeader h;
    ASSERT_TRUE(zv::ParseEpsHeader(eps.data(), eps.size(), h));
    EXPECT_EQ(h.postScriptOffset, 30u);
    EXPECT_EQ(h.wmfLength, 30u);
    EXPECT_EQ(h.tiffLength, 10u);
    EXPECT_EQ(h.tiffOffset, h.wmfOffset + 30);
    EXPECT_FALSE(zv::ParseEpsHeader(eps.data(), 31, h));
    const Bytes ps = {'%', '!', 'P', 'S', '-', 'A', 'd', 'o', 'b', 'e', '-', '3', '.', '0', ' ', 'E',
                      'P', 'S', 'F', '-', '3', '.', '0', '\n', 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(zv::ParseEpsHeader(ps.data(), ps.size(), h));
}

TEST(EpsParserTest, APreviewCountsOnlyWhenItFitsTheInput)
{
    EXPECT_TRUE(zv::EpsPreviewFits(100, 50, 150));
    EXPECT_FALSE(zv::EpsPreviewFits(100, 51, 150));
    EXPECT_FALSE(zv::EpsPreviewFits(0, 50, 150));
    EXPECT_FALSE(zv::EpsPreviewFits(100, 0, 150));
    // The sum of two 32-bit fields must not wrap.
    EXPECT_FALSE(zv::EpsPreviewFits(0xFFFFFFF0, 0x20, 0x10));
    EXPECT_TRUE(zv::EpsPreviewFits(0xFFFFFFF0, 0x20, 0x100000010));
}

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

Bytes Placeable() { Bytes b; PutLe(b, 0x9AC6CDD7, 4); b.resize(22, 0); return b; }

TEST(EpsParserTest, MetafileChecks)
{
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
    placeableShort.resize(26, 0);  // 4 bytes after the placeable header
    Bytes wrongHeaderSize = MetaHeader(12, 8);
    wrongHeaderSize.resize(26, 0);
    Bytes tooLong = MetaHeader(14);
    tooLong.resize(26, 0);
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
    PutLe(past, 1000, 4);
    PutLe(past, 0x020C, 2);
    PutLe(past, 1, 2);
    PutLe(past, 1, 2);
    uint32_t w = 0, h = 0;
    EXPECT_FALSE(zv::FindWmfWindowExtent(past.data(), past.size(), w, h));
    Bytes tiny = MetaHeader(9);
    PutLe(tiny, 2, 4);
    PutLe(tiny, 0x020C, 2);
    PutLe(tiny, 1, 2);
    PutLe(tiny, 1, 2);
    EXPECT_FALSE(zv::FindWmfWindowExtent(tiny.data(), tiny.size(), w, h));
}

} // namespace
