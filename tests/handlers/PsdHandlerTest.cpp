// The psd handler: embedded thumbnails (1036 JPEG/RGB, 1033 BGR), the composite and the rule
// that chooses between them, hostile and truncated documents, files and streams.
#include "HandlerTestSupport.h"

#include "engine/Config.h"
#include "handlers/PsdHandler.h"
#include "support/ScopedConfig.h"

#include <gtest/gtest.h>

using namespace zvtest;

namespace {

// The tests read this back as r 0x20, g 0xC0, b 0x40, with a tolerance of 24 or 30 because the
// thumbnail goes through JPEG.
const Bgra kGreen = {0x40, 0xC0, 0x20, 255};

// A 400x300 RGB document, left half red and right half blue, with the given resources.
PsdFields HalvesDocument(uint32_t width = 400, uint32_t height = 300, uint16_t compression = 1)
{
    // Each plane holds one byte per pixel in row order. Columns x < width / 2 are red (0 to 199
    // for width 400), and the rest are blue.
    PsdFields s;
    s.width = width;
    s.height = height;
    s.compression = compression;
    Bytes red, green, blue;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const bool left = x < width / 2;
            red.push_back(left ? 255 : 0);
            green.push_back(0);
            blue.push_back(left ? 0 : 255);
        }
    s.planes = {red, green, blue};
    return s;
}

Bytes JpegThumbnailBlock(uint32_t width, uint32_t height, uint16_t id = 1036)
{
    const Bytes jpeg = Encoded(GUID_ContainerFormatJpeg, width, height, kGreen);
    // The fourth argument is width x 3 rounded up to a multiple of 4: 160 gives 480, and 2 gives 6
    // + 3 = 9, masked to 8.
    return ResourceBlock(id, ThumbnailData(1, width, height, (width * 3 + 3) & ~3u, 24, jpeg));
}

class PsdHandlerTest : public ::testing::Test {
protected:
    zv::PsdHandler handler;
};

TEST_F(PsdHandlerTest, IsTheAlwaysAvailableHandlerPsd)
{
    EXPECT_STREQ(handler.Name(), L"psd");
    EXPECT_TRUE(handler.IsAvailable());
    EXPECT_STREQ(zv::MakePsdHandler()->Name(), L"psd");
}

// With no config text, the handler keeps an embedded thumbnail unless its longer side x 100 is
// below cx x 60.
TEST_F(PsdHandlerTest, SmallThumbnailIsRebuiltFromTheCompositeOnlyWhenTooSmall)
{
    ScopedConfig config;
    PsdFields s = HalvesDocument();
    s.resources = JpegThumbnailBlock(160, 120);
    const Bytes psd = BuildPsd(s);

    // 160 x 100 = 16000 is not below 256 x 60 = 15360: the thumbnail stays.
    RunOptions at256;
    auto thumb = RunOnBytes(handler, psd, at256);
    ASSERT_EQ(thumb->hr, S_OK);
    EXPECT_EQ(thumb->Width(), 160);
    EXPECT_EQ(thumb->Height(), 120);
    EXPECT_TRUE(Near(thumb->At(80, 60), 0x20, 0xC0, 0x40, 24)) << ToText(thumb->At(80, 60));
    EXPECT_FALSE(config.LogHas("合成画像で作り直しました"));

    // At 512 the same 16000 is below 512 x 60 = 30720, so the handler decodes the full 400x300
    // composite with step 1 and logs why.
    RunOptions at512;
    at512.cx = 512;
    auto composite = RunOnBytes(handler, psd, at512);
    ASSERT_EQ(composite->hr, S_OK);
    EXPECT_EQ(composite->Width(), 400);
    EXPECT_EQ(composite->Height(), 300);
    // Three colour channels and no alpha, so the result is reported opaque.
    EXPECT_EQ(composite->result.alpha, zv::kAlphaOpaque);
    EXPECT_TRUE(Near(composite->At(10, 10), 255, 0, 0)) << ToText(composite->At(10, 10));
    EXPECT_TRUE(Near(composite->At(390, 290), 0, 0, 255)) << ToText(composite->At(390, 290));
    EXPECT_TRUE(config.LogHas("PSD: 埋め込みプレビューが小さいため合成画像で作り直しました"));
    EXPECT_TRUE(config.LogHas("PSD preview: fmt=1 160x120 bytes="));
    EXPECT_TRUE(config.LogHas("合成画像デコード: comp=1 step=1 -> 400x300"));
}

TEST_F(PsdHandlerTest, MinPreviewPercentZeroKeepsEveryThumbnail)
{
    // With the percent at 0 the threshold is cx x 0, which 16000 is never below, so the 160x120
    // thumbnail stays even at 512.
    ScopedConfig config("[handler:psd]\r\nminpreviewpercent = 0\r\n");
    PsdFields s = HalvesDocument();
    s.resources = JpegThumbnailBlock(160, 120);
    RunOptions at512;
    at512.cx = 512;
    auto run = RunOnBytes(handler, BuildPsd(s), at512);
    ASSERT_EQ(run->hr, S_OK);
    EXPECT_EQ(run->Width(), 160);
}

TEST_F(PsdHandlerTest, IsSmallerThanPercentReadsTheSettingAndCutsItAt100)
{
    struct Case {
        const char* setting;
        uint32_t cx;
        bool smaller;
    };
    // The held bitmap is 100 x 60: its longer side is 100.
    const Case cases[] = {
        {"", 256, true},                          // 10000 < 256 x 60
        {"minpreviewpercent = 60\r\n", 166, false}, // 10000 is not below 9960
        {"minpreviewpercent = 100\r\n", 100, false},
        {"minpreviewpercent = 250\r\n", 101, true},  // cut to 100: 10000 < 10100
        {"minpreviewpercent = 0\r\n", 4096, false},
        {"minpreviewpercent = -5\r\n", 4096, false},
    };
    zv::ThumbResult r;
    // A top-down 100x60 DIB whose pixels are never read, because only its size matters to
    // IsSmallerThanPercent. Each loop pass installs its own ScopedConfig, so the same result is
    // judged against each case's setting.
    r.bitmap = MakeDib(100, -60, 32, nullptr);
    zv::ThumbResult empty;
    for (const Case& c : cases) {
        ScopedConfig config(std::string("[handler:psd]\r\n") + c.setting);
        EXPECT_EQ(r.IsSmallerThanPercent(c.cx), c.smaller) << c.setting << " cx=" << c.cx;
        if (c.smaller) {
            EXPECT_TRUE(empty.IsSmallerThanPercent(c.cx)) << "no bitmap counts as 0";
        }
    }
}

TEST_F(PsdHandlerTest, ThumbnailResourcesIn1033And1036)
{
    ScopedConfig config("[handler:psd]\r\ndecodecomposite = false\r\n");
    // 2 x 2 raw pixels; the first pixel's bytes are 10, 20, 30 in file order.
    const Bytes raw = {10, 20, 30, 40, 50, 60, 0, 0, 70, 80, 90, 100, 110, 120, 0, 0};
    struct Case {
        const char* name;
        Bytes resources;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {"1033 raw is blue, green, red", ResourceBlock(1033, ThumbnailData(0, 2, 2, 8, 24, raw)), 30, 20, 10},
        {"1036 raw is red, green, blue", ResourceBlock(1036, ThumbnailData(0, 2, 2, 8, 24, raw)), 10, 20, 30},
        {"1036 before 1033", [] {
             Bytes b = ResourceBlock(1036, ThumbnailData(0, 2, 2, 8, 24, Bytes(16, 200)));
             Append(b, ResourceBlock(1033, ThumbnailData(0, 2, 2, 8, 24, Bytes(16, 9))));
             return b;
         }(), 200, 200, 200},
        {"1033 before 1036", [] {
             Bytes b = ResourceBlock(1033, ThumbnailData(0, 2, 2, 8, 24, Bytes(16, 9)));
             Append(b, ResourceBlock(1036, ThumbnailData(0, 2, 2, 8, 24, Bytes(16, 200)), "x"));
             return b;
         }(), 200, 200, 200},
    };
    for (const Case& c : cases) {
        PsdFields s = HalvesDocument(8, 8);
        s.resources = c.resources;
        auto run = RunOnBytes(handler, BuildPsd(s));
        ASSERT_EQ(run->hr, S_OK) << c.name;
        EXPECT_EQ(run->Width(), 2) << c.name;
        EXPECT_TRUE(Near(run->At(0, 0), c.r, c.g, c.b)) << c.name << " " << ToText(run->At(0, 0));
    }
    // fmt=0 marks raw thumbnail data, and bgr=1 is logged for the 1033 case.
    EXPECT_TRUE(config.LogHas("PSD preview: fmt=0 2x2 bytes=16 bgr=1"));
}

TEST_F(PsdHandlerTest, RawThumbnailWhoseRowsPassItsDataFallsBackToTheComposite)
{
    ScopedConfig config;
    struct Case {
        const char* name;
        uint32_t width, height, rowBytes;
    };
    // Worked sizes: 1000 rows x 8 bytes is 8000 against 16 bytes present; a 4-byte row is below
    // 2000 x 3 = 6000; 0x30000 x 0x10000 = 0x300000000, three times 2^32. Each case has to be
    // rejected without reading past the data.
    const Case cases[] = {
        {"height x stride past the data", 2, 1000, 8},
        {"stride below width x 3", 2000, 2, 4},
        {"stride x height past 4 GiB", 0x10000, 0x10000, 0x30000},
    };
    for (const Case& c : cases) {
        // A raw (compression 0) 8x8 composite stands as the fallback, so a red pixel at (0,0)
        // proves the thumbnail was discarded.
        PsdFields s = HalvesDocument(8, 8, 0);
        s.resources = ResourceBlock(1033, ThumbnailData(0, c.width, c.height, c.rowBytes, 24, Bytes(16, 7)));
        auto run = RunOnBytes(handler, BuildPsd(s));
        ASSERT_EQ(run->hr, S_OK) << c.name;
        EXPECT_EQ(run->Width(), 8) << c.name << ": the composite";
        EXPECT_TRUE(Near(run->At(0, 0), 255, 0, 0)) << c.name;
    }
}

TEST_F(PsdHandlerTest, CompositeColourModesThroughTheHandler)
{
    ScopedConfig config;
    struct Case {
        const char* name;
        uint16_t mode, channels, depth, compression;
        std::vector<uint8_t> values;
        bool psb;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {"RGB 8 raw", 3, 3, 8, 0, {10, 20, 30}, false, 10, 20, 30},
        {"RGB 16 PackBits PSB", 3, 4, 16, 1, {10, 20, 30, 255}, true, 10, 20, 30},
        {"CMYK without black ink", 4, 4, 8, 1, {200, 100, 50, 255}, false, 200, 100, 50},
        {"Grayscale 16", 1, 1, 16, 0, {90}, false, 90, 90, 90},
        {"Duotone", 8, 2, 8, 1, {91, 7}, false, 91, 91, 91},
        {"Lab", 9, 3, 8, 1, {92, 128, 128}, true, 92, 92, 92},
        {"Indexed without palette", 2, 1, 8, 0, {93}, false, 93, 93, 93},
    };
    // Each case is a flat 6x4 document with one value per plane. For Grayscale, Duotone, Lab and
    // Indexed, the first plane's value is expected in all three channels (Lab 92 gives 92, 92,
    // 92).
    for (const Case& c : cases) {
        PsdFields s;
        s.psb = c.psb;
        s.mode = c.mode;
        s.channels = c.channels;
        s.depth = c.depth;
        s.width = 6;
        s.height = 4;
        s.compression = c.compression;
        // The planes are filled after depth, size and compression are set, because FlatPlane is
        // handed the whole PsdFields.
        for (uint8_t v : c.values) s.planes.push_back(FlatPlane(s, v));
        auto run = RunOnBytes(handler, BuildPsd(s));
        ASSERT_EQ(run->hr, S_OK) << c.name;
        EXPECT_EQ(run->Width(), 6) << c.name;
        EXPECT_EQ(run->Height(), 4) << c.name;
        EXPECT_EQ(run->result.alpha, zv::kAlphaOpaque) << c.name;
        EXPECT_TRUE(Near(run->At(5, 3), c.r, c.g, c.b)) << c.name << " " << ToText(run->At(5, 3));
    }
}

TEST_F(PsdHandlerTest, UndecodableCompositesFailWithTheirLogLines)
{
    ScopedConfig config;
    struct Case {
        const char* name;
        void (*change)(PsdFields&);
        const char* line;
    };
    const Case cases[] = {
        {"ZIP", [](PsdFields& s) { s.compression = 2; }, "合成画像の圧縮方式 2 は非対応(ZIP)"},
        {"Bitmap depth 1", [](PsdFields& s) { s.mode = 0; s.channels = 1; s.depth = 1; s.planes.resize(1); },
         "合成画像デコード非対応: depth=1"},
        {"Multichannel", [](PsdFields& s) { s.mode = 7; }, "合成画像デコード非対応: mode=7 channels=3"},
    };
    for (const Case& c : cases) {
        PsdFields s = HalvesDocument(8, 8);
        // Each case changes only one part of the red and blue 8x8 document, so the failure can be
        // traced to that change.
        c.change(s);
        // Cleared per case so that LogHas only sees the lines from this run.
        config.ClearLog();
        auto run = RunOnBytes(handler, BuildPsd(s));
        EXPECT_EQ(run->hr, E_FAIL) << c.name;
        EXPECT_EQ(run->result.bitmap, nullptr) << c.name;
        EXPECT_TRUE(config.LogHas(c.line)) << c.name;
        // Passes if the no-thumbnail line was logged or if no preview line appears at all. It
        // fails only when a preview was reported without that line.
        EXPECT_TRUE(config.LogHas("PSD にサムネイルリソース(1036/1033)がありません") ||
                    !config.LogHas("PSD preview")) << c.name;
    }
}

TEST_F(PsdHandlerTest, CompositeSwitchedOffWithoutThumbnailFailsWithoutReadingImageData)
{
    ScopedConfig config("[handler:psd]\r\ndecodecomposite = false\r\n");
    PsdFields s = HalvesDocument(8, 8);
    // Resource 1005 is neither 1033 nor 1036, so the document has resources but no thumbnail.
    s.resources = ResourceBlock(1005, Bytes(8, 0));
    const Bytes psd = BuildPsd(s);
    FakeStream* stream = FakeStream::Create(psd);
    std::unique_ptr<zv::InputSource> source = zv::InputSource::FromStream(stream);
    // Image data unreadable: a read of it would fail the whole run differently.
    stream->FailReadsFrom(psd.size() - 8 * 8 * 3);
    zv::ThumbRequest request;
    request.source = source.get();
    request.cx = 256;
    zv::ThumbResult result;
    EXPECT_EQ(handler.Generate(request, result), E_FAIL);
    // The count is taken before the test drops its own stream reference. At most three reads shows
    // that decode was switched off before the handler went far into the document.
    const unsigned reads = stream->ReadCalls();
    stream->Release();
    EXPECT_LE(reads, 3u);
    EXPECT_TRUE(config.LogHas("PSD にサムネイルリソース(1036/1033)がありません"));
}

TEST_F(PsdHandlerTest, StreamOfUnknownSizeKeepsItsThumbnailButCannotDecodeTheComposite)
{
    ScopedConfig config;
    PsdFields s = HalvesDocument(8, 8);
    RunOptions unknown;
    unknown.sizeUnknown = true;
    // Without a thumbnail, a stream that reports size 0 fails. With a 200x150 thumbnail, 200 x 100
    // = 20000 is not below 256 x 60 = 15360, so the thumbnail is returned.
    EXPECT_EQ(RunOnBytes(handler, BuildPsd(s), unknown)->hr, E_FAIL);
    s.resources = JpegThumbnailBlock(200, 150);
    auto run = RunOnBytes(handler, BuildPsd(s), unknown);
    ASSERT_EQ(run->hr, S_OK);
    EXPECT_EQ(run->Width(), 200);
}

TEST_F(PsdHandlerTest, TruncatedDocumentsFailCleanly)
{
    ScopedConfig config;
    for (uint16_t compression : {0, 1}) {
        PsdFields s = HalvesDocument(16, 12, compression);
        const Bytes composite = BuildPsd(s);
        s.resources = JpegThumbnailBlock(16, 12);
        const Bytes withThumbnail = BuildPsd(s);
        // imageData is withThumbnail's size minus the composite document's bytes past its first
        // 40. A cut at imageData + 1 therefore lands one byte into that shared tail.
        const size_t imageData = withThumbnail.size() - (composite.size() - 40);
        ASSERT_EQ(RunOnBytes(handler, composite)->hr, S_OK);
        // Every cut of the composite-only document fails.
        for (size_t length : {size_t{0}, size_t{12}, size_t{29}, size_t{33}, size_t{40}, composite.size() / 2,
                              composite.size() - 1}) {
            auto run = RunOnBytes(handler, Bytes(composite.begin(), composite.begin() + length));
            EXPECT_EQ(run->hr, E_FAIL) << "composite cut at " << length << " comp=" << compression;
            EXPECT_EQ(run->result.bitmap, nullptr);
        }
        // Cut inside the thumbnail it fails; cut inside the image data the thumbnail still serves.
        EXPECT_EQ(RunOnBytes(handler, Bytes(withThumbnail.begin(), withThumbnail.begin() + 80))->hr, E_FAIL);
        // At cx 256 the 16x12 thumbnail is below the threshold (1600 < 15360). The handler tries
        // the composite, and when that decode fails on the cut data, the green thumbnail is still
        // returned.
        for (size_t length : {imageData + 1, withThumbnail.size() - 1}) {
            auto run = RunOnBytes(handler, Bytes(withThumbnail.begin(), withThumbnail.begin() + length));
            ASSERT_EQ(run->hr, S_OK) << "thumbnail document cut at " << length;
            EXPECT_TRUE(Near(run->At(8, 6), 0x20, 0xC0, 0x40, 24)) << ToText(run->At(8, 6));
        }
    }
    // The "(test)" name from RunOnBytes is the name printed in this header error.
    EXPECT_TRUE(config.LogHas("PSD ヘッダを読めません: (test)"));
}

TEST_F(PsdHandlerTest, HostileHeaderClaimingGiantPlanesFailsAtOnce)
{
    ScopedConfig config;
    PsdFields s;
    s.mode = 4;
    s.channels = 4;
    s.width = 512;
    s.height = 300000;
    s.truncateImageData = true;
    for (uint32_t cx : {256u, 1024u}) {
        RunOptions o;
        o.cx = cx;
        // The 512 x 300000 CMYK header has its image data truncated, and it must fail at both
        // requested edges.
        EXPECT_EQ(RunOnBytes(handler, BuildPsd(s), o)->hr, E_FAIL) << cx;
    }
    // A picture whose sampled planes alone would pass the decode cap (an uncapped edge).
    PsdFields huge;
    huge.width = huge.height = 300000;
    huge.truncateImageData = true;
    Bytes b = BuildPsd(huge);
    b.resize(b.size() + 64, 0);
    FakeStream* stream = FakeStream::Create(b);
    // A Stat size of 2^40 bytes (1099511627776) lets the giant header pass any check against the
    // stream length.
    stream->SetStatSize(uint64_t{1} << 40);
    std::unique_ptr<zv::InputSource> source = zv::InputSource::FromStream(stream);
    stream->Release();
    zv::ThumbRequest request;
    request.source = source.get();
    // Asking for a 100000 px edge keeps the sampled planes huge, so the handler has to refuse with
    // E_OUTOFMEMORY before allocating them.
    request.cx = 100000;
    zv::ThumbResult result;
    EXPECT_EQ(handler.Generate(request, result), E_OUTOFMEMORY);
    EXPECT_TRUE(config.LogHas("画像が大きすぎるのでデコードしません"));
}

TEST_F(PsdHandlerTest, PassedDeadlineStopsTheCompositeWithTheTimeOutCode)
{
    ScopedConfig config;
    RunOptions late;
    // One millisecond before now, so the deadline has already passed when the composite decode
    // starts.
    late.deadline = GetTickCount64() - 1;
    EXPECT_EQ(RunOnBytes(handler, BuildPsd(HalvesDocument(32, 32)), late)->hr, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
}

TEST_F(PsdHandlerTest, LargeDocumentIsSampledNearTheEdgeBeforeTheFinalFit)
{
    ScopedConfig config;
    // Sampling every 4th pixel gives the 500x150 in the log. The fit to 256 then gives 256 x 600 /
    // 2000 = 76.8, which rounds to 77 rows. x = 5 falls in the red half and x = 250 in the blue
    // half.
    auto run = RunOnBytes(handler, BuildPsd(HalvesDocument(2000, 600)));
    ASSERT_EQ(run->hr, S_OK);
    EXPECT_EQ(run->Width(), 256);
    EXPECT_EQ(run->Height(), 77);
    EXPECT_TRUE(config.LogHas("合成画像デコード: comp=1 step=4 -> 500x150"));
    EXPECT_TRUE(Near(run->At(5, 40), 255, 0, 0));
    EXPECT_TRUE(Near(run->At(250, 40), 0, 0, 255));
}

} // namespace
