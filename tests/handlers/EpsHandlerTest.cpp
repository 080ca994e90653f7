// The eps handler: the DOS EPS header, the TIFF preview, the metafile preview drawn on white,
// and previews whose bounds do not fit.
#include "HandlerTestSupport.h"

#include "handlers/EpsHandler.h"
#include "support/ScopedConfig.h"

#include <gtest/gtest.h>

using namespace zvtest;

namespace {

const Bgra kGreen = {0, 255, 0, 255};

// A metafile of width x height units: the left half red, the right half blue; optionally with
// the 22-byte placeable header in front, and optionally setting its window extent (then its
// units are logical ones, else device units).
Bytes MakeWmf(int width, int height, bool placeable, bool windowExtent = false)
{
    // A null file name records into memory; the bits are copied out only after CloseMetaFile,
    // sized by a first call with no buffer.
    HDC dc = CreateMetaFileW(nullptr);
    if (windowExtent) {
        SetWindowOrgEx(dc, 0, 0, nullptr);
        SetWindowExtEx(dc, width, height, nullptr);
    }
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    // The split is at width / 2, so for 2000 units red covers 0 to 1000 and blue 1000 to 2000, and
    // a pixel near either edge tells the halves apart.
    RECT left = {0, 0, width / 2, height};
    RECT right = {width / 2, 0, width, height};
    FillRect(dc, &left, red);
    FillRect(dc, &right, blue);
    HMETAFILE mf = CloseMetaFile(dc);
    DeleteObject(red);
    DeleteObject(blue);
    Bytes bytes(GetMetaFileBitsEx(mf, 0, nullptr));
    GetMetaFileBitsEx(mf, static_cast<UINT>(bytes.size()), bytes.data());
    DeleteMetaFile(mf);
    if (!placeable) return bytes;
    Bytes out;
    // The 22 bytes are the key, a zero handle, the bounds 0, 0, width, height, 1440 units per
    // inch, four reserved bytes and the checksum.
    PutLe(out, 0x9AC6CDD7, 4);
    PutLe(out, 0, 2);
    PutLe(out, 0, 2);
    PutLe(out, 0, 2);
    PutLe(out, width, 2);
    PutLe(out, height, 2);
    PutLe(out, 1440, 2);
    PutLe(out, 0, 4);
    uint16_t sum = 0;
    // The checksum is the XOR of the ten little-endian 16-bit words before it, the 20 bytes
    // written so far.
    for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(out[i] | (out[i + 1] << 8));
    PutLe(out, sum, 2);
    Append(out, bytes);
    return out;
}

class EpsHandlerTest : public ::testing::Test {
protected:
    zv::EpsHandler handler;
};

TEST_F(EpsHandlerTest, IsTheAlwaysAvailableHandlerEps)
{
    EXPECT_STREQ(handler.Name(), L"eps");
    EXPECT_TRUE(handler.IsAvailable());
    EXPECT_STREQ(zv::MakeEpsHandler()->Name(), L"eps");
}

TEST_F(EpsHandlerTest, TiffPreviewComesFirst)
{
    ScopedConfig config;
    const Bytes tiff = Encoded(GUID_ContainerFormatTiff, 30, 20, kGreen);
    // A metafile is present too, so a width of 30 rather than 256 shows the TIFF was chosen.
    auto run = RunOnBytes(handler, BuildEps(tiff, MakeWmf(200, 100, false)));
    ASSERT_EQ(run->hr, S_OK);
    EXPECT_EQ(run->Width(), 30);
    EXPECT_EQ(run->Height(), 20);
    EXPECT_TRUE(Near(run->At(29, 19), 0, 255, 0));
    EXPECT_TRUE(config.LogHas("DOS EPS: TIFF@"));
}

TEST_F(EpsHandlerTest, TiffPreviewIsTurnedByItsOrientationTag)
{
    ScopedConfig config;
    // 2 x 3 rows red, green, blue stored top down, orientation 4: shown flipped, blue on top.
    const Bytes tiff = ReadAllBytes(std::wstring(ZV_TEST_DATA_DIR) + L"/images/orient4.tif");
    ASSERT_FALSE(tiff.empty());
    auto run = RunOnBytes(handler, BuildEps(tiff, Bytes()));
    ASSERT_EQ(run->hr, S_OK);
    EXPECT_TRUE(Near(run->At(0, 0), 0, 0, 255)) << ToText(run->At(0, 0));
    // Pixel (1, 2) is the bottom right; red there means the stored top row ended up at the bottom.
    EXPECT_TRUE(Near(run->At(1, 2), 255, 0, 0)) << ToText(run->At(1, 2));
}

TEST_F(EpsHandlerTest, MetafilePreviewIsDrawnOnWhiteAndOpaque)
{
    ScopedConfig config;
    // 2000 x 1000 units fitted to 256 wide give 128 rows; x = 10 and x = 245 on the middle row lie
    // well inside the red and blue halves.
    auto run = RunOnBytes(handler, BuildEps(Bytes(), MakeWmf(2000, 1000, true)));
    ASSERT_EQ(run->hr, S_OK);
    EXPECT_EQ(run->Width(), 256);
    EXPECT_EQ(run->Height(), 128);
    EXPECT_EQ(run->result.alpha, zv::kAlphaOpaque);
    EXPECT_TRUE(Near(run->At(10, 64), 255, 0, 0)) << ToText(run->At(10, 64));
    EXPECT_TRUE(Near(run->At(245, 64), 0, 0, 255)) << ToText(run->At(245, 64));
}

TEST_F(EpsHandlerTest, MetafileThatSetsItsWindowExtentKeepsItsShape)
{
    // Without a picture size GDI would stretch it over the whole screen (screen's shape).
    ScopedConfig config;
    for (bool placeable : {false, true}) {
        auto run = RunOnBytes(handler, BuildEps(Bytes(), MakeWmf(2000, 1000, placeable, true)));
        ASSERT_EQ(run->hr, S_OK) << placeable;
        EXPECT_EQ(run->Width(), 256) << placeable;
        // Within one pixel, since the extent set in logical units may round differently when
        // fitted.
        EXPECT_NEAR(run->Height(), 128, 1) << placeable;
        EXPECT_TRUE(Near(run->At(10, 64), 255, 0, 0)) << ToText(run->At(10, 64));
        EXPECT_TRUE(Near(run->At(245, 64), 0, 0, 255)) << ToText(run->At(245, 64));
    }
}

TEST_F(EpsHandlerTest, PlaceableAndPlainMetafilesGiveTheSamePicture)
{
    ScopedConfig config;
    auto plain = RunOnBytes(handler, BuildEps(Bytes(), MakeWmf(600, 300, false)));
    auto placeable = RunOnBytes(handler, BuildEps(Bytes(), MakeWmf(600, 300, true)));
    ASSERT_EQ(plain->hr, S_OK);
    ASSERT_EQ(placeable->hr, S_OK);
    ASSERT_EQ(plain->Width(), placeable->Width());
    ASSERT_EQ(plain->Height(), placeable->Height());
    // Compares every byte of both pictures at four bytes per pixel, so the placeable header
    // changes nothing that is drawn.
    EXPECT_EQ(memcmp(plain->dib.bits, placeable->dib.bits, size_t{4} * plain->Width() * plain->Height()), 0);
}

TEST_F(EpsHandlerTest, MetafileWithEmptyBoundsIsDrawnAt1024Square)
{
    ScopedConfig config;
    HDC dc = CreateMetaFileW(nullptr);
    HMETAFILE mf = CloseMetaFile(dc);
    Bytes wmf(GetMetaFileBitsEx(mf, 0, nullptr));
    GetMetaFileBitsEx(mf, static_cast<UINT>(wmf.size()), wmf.data());
    DeleteMetaFile(mf);
    // Zero-padded to at least 26 bytes, one more than the 25-byte metafile that
    // PreviewChoiceAndFailures expects to be refused.
    wmf.resize(std::max<size_t>(wmf.size(), 26), 0);
    for (uint32_t cx : {256u, 2000u}) {
        RunOptions o;
        o.cx = cx;
        auto run = RunOnBytes(handler, BuildEps(Bytes(), wmf), o);
        ASSERT_EQ(run->hr, S_OK) << cx;
        // A 256 request gives 256, while 2000 gives 1024: the square is not enlarged beyond the
        // 1024 it is drawn at.
        EXPECT_EQ(run->Width(), cx < 1024 ? 256 : 1024);
        EXPECT_EQ(run->Height(), run->Width());
        // With nothing drawn, the corner shows the white background.
        EXPECT_TRUE(Near(run->At(3, 3), 255, 255, 255));
    }
}

TEST_F(EpsHandlerTest, PreviewChoiceAndFailures)
{
    const Bytes tiff = Encoded(GUID_ContainerFormatTiff, 30, 20, kGreen);
    const Bytes wmf = MakeWmf(2000, 1000, false);
    struct Case {
        const char* name;
        std::string settings;
        Bytes eps;
        HRESULT hr;
        long width;  // of the picture on success: 30 the TIFF, 256 the metafile
        const char* line;
    };
    Bytes tiffPastEnd = BuildEps(tiff, wmf);
    // Offset 24 of the DOS EPS header is the TIFF length; one byte longer than the TIFF puts its
    // end past the file.
    SetEpsField(tiffPastEnd, 24, static_cast<uint32_t>(tiff.size() + 1));
    Bytes tiffWrapping = BuildEps(tiff, wmf);
    // Offset 0xFFFFFFF0 plus length 0x20 passes 2^32 and wraps to 0x10 in 32-bit sums, yet the
    // metafile must still be used.
    SetEpsField(tiffWrapping, 20, 0xFFFFFFF0);
    SetEpsField(tiffWrapping, 24, 0x20);
    Bytes wmfPastEnd = BuildEps(Bytes(), wmf);
    // Offset 16 is the metafile length, 100 bytes more than the file holds.
    SetEpsField(wmfPastEnd, 16, static_cast<uint32_t>(wmf.size() + 100));
    // The placeable key alone, padded to 26 bytes: a 22-byte header followed by 4 zero bytes
    // instead of a metafile.
    Bytes placeableStub = {0xD7, 0xCD, 0xC6, 0x9A};
    placeableStub.resize(26, 0);
    const Case cases[] = {
        {"TIFF past the end: the metafile", "", tiffPastEnd, S_OK, 256, nullptr},
        {"TIFF offset + length wraps: the metafile", "", tiffWrapping, S_OK, 256, nullptr},
        {"broken TIFF: the metafile", "", BuildEps(Bytes(40, 0x49), wmf), S_OK, 256, "TIFF プレビューのデコードに失敗 hr=0x"},
        {"metafile not allowed", "[handler:eps]\r\nallowwmf = false\r\n", BuildEps(Bytes(), wmf), E_FAIL, 0, nullptr},
        {"metafile past the end", "", wmfPastEnd, E_FAIL, 0, nullptr},
        {"placeable header with 4 bytes", "", BuildEps(Bytes(), placeableStub), E_FAIL, 0, "WMF プレビューの描画に失敗 hr=0x80004005"},
        {"metafile of 25 bytes", "", BuildEps(Bytes(), Bytes(wmf.begin(), wmf.begin() + 25)), E_FAIL, 0, "WMF プレビューの描画に失敗"},
        {"no previews", "", BuildEps(Bytes(), Bytes()), E_FAIL, 0, "DOS EPS: TIFF@0+0 WMF@0+0 (file="},
        {"plain PostScript", "", Bytes(80, '%'), E_FAIL, 0, "DOS EPS ヘッダなし: (test)"},
        {"31 bytes", "", Bytes(tiffPastEnd.begin(), tiffPastEnd.begin() + 31), E_FAIL, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Each case gets its own configuration, so allowwmf = false applies only to its case, and
        // each log is checked separately.
        ScopedConfig config(c.settings);
        auto run = RunOnBytes(handler, c.eps);
        EXPECT_EQ(run->hr, c.hr) << c.name;
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(run->Width(), c.width) << c.name;
        } else {
            EXPECT_EQ(run->result.bitmap, nullptr) << c.name;
        }
        if (c.line) {
            EXPECT_TRUE(config.LogHas(c.line)) << c.name << "\n" << config.LogText();
        }
    }
}

} // namespace
