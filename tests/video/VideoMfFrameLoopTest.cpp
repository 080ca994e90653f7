// The video-mf handler's frame loop with a scripted source reader: where it seeks, how many reads
// one position may take, when a frame's content score ends the search, and how a decoded RGB32
// frame becomes the picture (stride direction, rotation, pixel aspect, type changes).
#include "video/FakeSourceReader.h"
#include "video/VideoTestSupport.h"

#include "engine/InputSource.h"
#include "engine/StringUtil.h"
#include "handlers/VideoMfHandler.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zvtest;

namespace {

// Media Foundation counts time in 100 ns units, so one second is 10,000,000. Every duration and
// expected seek below uses these units; for example 72000000 is 7.2 s, which is 12% of a 60 s
// clip.
constexpr int64_t kSecond = 10000000;

// Each test gets a fresh handler and a 600-byte file in a temporary directory. The fake reader
// opens that file by its path and never interprets its bytes.
class VideoMfFrameLoopTest : public ::testing::Test {
protected:
    void SetUp() override { path = dir.Write(L"clip.avi", std::string(600, 'j')); }
    // The fake is removed even after a failed assertion, so a later test never runs against this
    // test's script.
    void TearDown() override { RemoveFakeReader(); }

    // Installing the script also clears the journal, so after each call FakeJournal reports only
    // this run. This matters where one test calls Run twice. cx is the thumbnail edge passed in
    // the request.
    HRESULT Run(const FakeReaderScript& script, zv::ThumbResult& result, uint32_t cx = 256)
    {
        InstallFakeReader(script);
        auto source = zv::InputSource::FromFile(path);
        zv::ThumbRequest request = MakeRequest(source.get(), path, cx);
        return handler.Generate(request, result);
    }

    // One frame of the Picture in the given format, no duration.
    HRESULT RunOneFrame(const zv::MfFrameFormat& format, zv::ThumbResult& result, uint32_t cx = 256)
    {
        // With the default duration of 0, the handler takes one frame from the start and does not
        // seek, so the single Picture read is the frame that is drawn.
        FakeReaderScript script;
        script.format = format;
        script.reads = {PictureRead()};
        return Run(script, result, cx);
    }

    TempDir dir;
    std::wstring path;
    zv::VideoMfHandler handler;
};

// settings go under the [handler:video-mf] section. seeks lists the positions expected at
// SetCurrentPosition, in order. readsTaken is the expected number of ReadSample calls, counting
// reads past the script's end, which report end of stream. An empty logLine skips the log check.
struct LoopCase {
    const char* name;
    std::string settings;          // lines of [handler:video-mf]
    int64_t duration;
    std::vector<FakeRead> reads;
    std::vector<int64_t> seeks;
    HRESULT hr;
    int readsTaken;
    std::string logLine = "";
};

// Worked cases from the table. First case: 50% of 60 s is 30 s, capped to 20 s; the flat frame
// there falls short, so 70% gives 42 s. Fourth case: D = 100000099, D / 100 = 1000000, and 30 of
// those is exactly 3 s. Fifth case: 95% of 5 s is 4.75 s, past 4.7 s, so it becomes 2.5 s. With no
// settings the positions are 12, 30, 50 and 70% (7.2, 18, 30 and 42 s). A FlatRead(40) still
// scores 0.0, so grey level alone does not count as content.
TEST_F(VideoMfFrameLoopTest, PositionsReadsAndScores)
{
    const LoopCase cases[] = {
        {"first position capped by seekmaxsec, then the next percentage",
         "seekpercents = 50, 70\r\nseekmaxsec = 20", 60 * kSecond, {FlatRead(), PictureRead()},
         {20 * kSecond, 42 * kSecond}, S_OK, 2, "MF: 70% (42.0s) -> score="},
        {"seekmaxsec 0 is no cap", "seekpercents = 50, 70\r\nseekmaxsec = 0", 60 * kSecond, {PictureRead()},
         {30 * kSecond}, S_OK, 1, "MF: 50% (30.0s) -> score="},
        {"the cap applies to the first position only", "seekpercents = 10, 90\r\nseekmaxsec = 1", 60 * kSecond,
         {FlatRead(), PictureRead()}, {1 * kSecond, 54 * kSecond}, S_OK, 2},
        {"one percent is D / 100 in integer division", "seekpercents = 30\r\nseekmaxsec = 0", 10 * kSecond + 99,
         {PictureRead()}, {3 * kSecond}, S_OK, 1},
        {"beyond 0.3 s before the end becomes D / 2", "seekpercents = 95", 5 * kSecond, {PictureRead()},
         {25000000}, S_OK, 1},
        {"a clip shorter than 0.3 s seeks to its middle", "seekpercents = 12", 2000000, {PictureRead()},
         {1000000}, S_OK, 1},
        {"position 0 is not sought", "seekpercents = 0, 50", 60 * kSecond, {FlatRead(), PictureRead()},
         {30 * kSecond}, S_OK, 2},
        {"without a duration one frame from the start, flat", "", 0, {FlatRead(), PictureRead()}, {}, E_FAIL, 1,
         "MF: どの位置もほぼ単色 (best=0.0 < 6.0)。次のハンドラへ回します。"},
        {"without a duration one frame from the start, with content", "", 0, {PictureRead()}, {}, S_OK, 1},
        {"every frame flat", "", 60 * kSecond, {FlatRead(), FlatRead(40), FlatRead(), FlatRead()},
         {72000000, 180000000, 300000000, 420000000}, E_FAIL, 4,
         "MF: どの位置もほぼ単色 (best=0.0 < 6.0)。次のハンドラへ回します。"},
        {"mincontentscore 0 takes the first frame", "mincontentscore = 0", 60 * kSecond, {FlatRead()},
         {72000000}, S_OK, 1},
        {"a negative mincontentscore counts as 0", "mincontentscore = -4", 60 * kSecond, {FlatRead()},
         {72000000}, S_OK, 1},
        {"gaps count against maxframes", "seekpercents = 12, 30\r\nmaxframes = 3", 60 * kSecond,
         {GapRead(), GapRead(), GapRead(), GapRead(), PictureRead()}, {72000000, 180000000}, S_OK, 5},
        {"maxframes below 2 gives one read", "seekpercents = 12, 30\r\nmaxframes = 0", 60 * kSecond,
         {GapRead(), PictureRead()}, {72000000, 180000000}, S_OK, 2},
        {"end of stream ends the position", "seekpercents = 12, 30", 60 * kSecond, {EndRead(), PictureRead()},
         {72000000, 180000000}, S_OK, 2},
        {"a failed read ends the position", "seekpercents = 12, 30", 60 * kSecond, {FailRead(), PictureRead()},
         {72000000, 180000000}, S_OK, 2},
        {"no frame anywhere", "seekpercents = 12, 30", 60 * kSecond, {}, {72000000, 180000000}, E_FAIL, 2,
         "MF: フレームを取得できませんでした: "},
    };
    // Each case builds a fresh config and script, and Run reinstalls the fake. Nothing carries
    // over between cases except the handler object.
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedConfig config("[handler:video-mf]\r\n" + c.settings + "\r\n");
        FakeReaderScript script;
        script.duration = c.duration;
        script.reads = c.reads;
        zv::ThumbResult result;
        EXPECT_EQ(Run(script, result), c.hr);
        // A bitmap must come back exactly when the call succeeds. A failure that still left a
        // bitmap, or a success without one, fails here.
        EXPECT_EQ(result.bitmap != nullptr, SUCCEEDED(c.hr));
        const FakeReaderJournal journal = FakeJournal();
        EXPECT_EQ(journal.seeks, c.seeks);
        EXPECT_EQ(journal.reads, c.readsTaken);
        // The log check runs only when the case names a line. Several cases rely on seeks and read
        // counts alone.
        if (!c.logLine.empty()) EXPECT_TRUE(config.LogHas(c.logLine)) << config.LogText();
    }
}

// The Picture at 12% scores highest but stays under 127, and the flat frame at 30% scores lower
// still. Both positions are read, and the log states the threshold that was missed.
TEST_F(VideoMfFrameLoopTest, KeepsTheBestOfSeveralFlatFramesOnlyWhenItReachesTheScore)
{
    // A frame of content that scores below a raised threshold is still the best one seen, but the
    // handler gives way rather than return it.
    ScopedConfig config("[handler:video-mf]\r\nmincontentscore = 127\r\nseekpercents = 12, 30");
    FakeReaderScript script;
    script.duration = 60 * kSecond;
    script.reads = {PictureRead(), FlatRead()};
    zv::ThumbResult result;
    EXPECT_EQ(Run(script, result), E_FAIL);
    EXPECT_EQ(FakeJournal().reads, 2);
    EXPECT_TRUE(config.LogHas("< 127.0)。次のハンドラへ回します。")) << config.LogText();
}

// Checks every pixel of the Picture frame after the turn the rotation gives.
void ExpectTurnedPicture(const zv::ThumbResult& result, uint32_t w, uint32_t h, uint32_t rotation)
{
    // A quarter turn swaps the bitmap's sides. For example, an 8 x 6 source must come out 6 wide
    // and 8 high.
    const bool quarter = rotation == 90 || rotation == 270;
    ASSERT_EQ(BitmapWidth(result), quarter ? h : w);
    ASSERT_EQ(BitmapHeight(result), quarter ? w : h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t dx = x, dy = y;
            // The clockwise quarter turn sends source (x, y) to (h-1-y, x). For 8 x 6, the
            // top-left source pixel (0, 0) lands at (5, 0), the output's top-right corner.
            if (rotation == 90) { dx = h - 1 - y; dy = x; }
            if (rotation == 180) { dx = w - 1 - x; dy = h - 1 - y; }
            if (rotation == 270) { dx = y; dy = w - 1 - x; }
            uint8_t bgr[3];
            PicturePixel(w, h, x, y, bgr);
            const Pixel p = BitmapPixel(result, dx, dy);
            // Each pixel must match the Picture's colour at its source position and be fully
            // opaque. The first mismatch stops the test and reports the source coordinates.
            ASSERT_TRUE(p.b == bgr[0] && p.g == bgr[1] && p.r == bgr[2] && p.a == 255)
                << "source " << x << "," << y << " rotation " << rotation;
        }
    }
}

struct PixelCase {
    const char* name;
    zv::MfFrameFormat format;
};

TEST_F(VideoMfFrameLoopTest, FrameRowsComeOutUprightAndTurned)
{
    // For 8 x 6 RGB32, rows need 32 bytes. A stride of 40 adds 8 bytes of padding per row. A
    // negative stride marks bottom-up rows, and -48 adds 16 padding bytes to each bottom-up row.
    const PixelCase cases[] = {
        {"top-down rows, no stride attribute", {8, 6, 0, 0, 0, 0}},
        {"top-down rows with padding", {8, 6, 40, 0, 0, 0}},
        {"bottom-up rows", {8, 6, -32, 0, 0, 0}},
        {"bottom-up rows with padding", {8, 6, -48, 0, 0, 0}},
        {"a quarter turn clockwise", {8, 6, 0, 90, 0, 0}},
        {"a half turn", {8, 6, 0, 180, 0, 0}},
        {"three quarters, bottom-up", {8, 6, -32, 270, 0, 0}},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedConfig config;
        zv::ThumbResult result;
        ASSERT_EQ(RunOneFrame(c.format, result), S_OK);
        ExpectTurnedPicture(result, c.format.width, c.format.height, c.format.rotation);
    }
}

struct AspectCase {
    const char* name;
    zv::MfFrameFormat format;
    uint32_t cx;
    uint32_t width;
    uint32_t height;
};

TEST_F(VideoMfFrameLoopTest, PixelAspectStretchesTheWidthBeforeFitting)
{
    // 720 x 32 / 27 = 853.3, which becomes 853. Turned a quarter, the 480-wide picture narrows to
    // 480 x 27 / 32 = 405. Fitting 853 x 480 into 256 gives 256 x 144. 8 x 1 / 100 comes to 0.08,
    // so the width stays 8. 8 x 4000 = 32000 is clamped to 16384, and the height is left at 6.
    const AspectCase cases[] = {
        {"720 x 480 at 32:27", {720, 480, 0, 0, 32, 27}, 1024, 853, 480},
        {"turned a quarter the ratio is taken the other way", {720, 480, 0, 90, 32, 27}, 1024, 405, 720},
        {"turned three quarters as well", {720, 480, 0, 270, 32, 27}, 1024, 405, 720},
        {"then fitted to the edge", {720, 480, 0, 0, 32, 27}, 256, 256, 144},
        {"square pixels stay", {720, 480, 0, 0, 1, 1}, 1024, 720, 480},
        {"a ratio rounding to 0 keeps the width", {8, 6, 0, 0, 1, 100}, 1024, 8, 6},
        {"at most 16384 wide", {8, 6, 0, 0, 4000, 1}, 20000, 16384, 6},
    };
    for (const AspectCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedConfig config;
        zv::ThumbResult result;
        ASSERT_EQ(RunOneFrame(c.format, result, c.cx), S_OK);
        EXPECT_EQ(BitmapWidth(result), c.width);
        EXPECT_EQ(BitmapHeight(result), c.height);
    }
}

// The flag arrives with the frame itself, so that frame must already be read as 12 x 4, bottom-up
// and turned 90. Decoding it with the old 8 x 6 format would fail the pixel check.
TEST_F(VideoMfFrameLoopTest, ATypeChangeAppliesToTheFrameThatFollowsIt)
{
    ScopedConfig config;
    FakeReaderScript script;
    FakeRead changed = PictureRead();
    changed.typeChange = true;
    changed.newFormat = zv::MfFrameFormat{12, 4, -48, 90, 0, 0};
    script.reads = {changed};
    zv::ThumbResult result;
    ASSERT_EQ(Run(script, result), S_OK);
    ExpectTurnedPicture(result, 12, 4, 90);

    // A change announced alone, followed by the frame on a later read.
    FakeRead announce = GapRead();
    // A gap carrying the flag switches the format with no frame. The Picture on the next read is
    // laid out at 4 x 10 and must be decoded that way.
    announce.typeChange = true;
    announce.newFormat = zv::MfFrameFormat{4, 10, 0, 0, 0, 0};
    script.reads = {announce, PictureRead()};
    ASSERT_EQ(Run(script, result), S_OK);
    ExpectTurnedPicture(result, 4, 10, 0);
}

// The reader keeps a changed type: frames at later positions come in it without a new flag.
TEST_F(VideoMfFrameLoopTest, ATypeChangeHoldsForTheFollowingPositions)
{
    // The flat first frame makes the handler move on to 30%. That Picture arrives without a flag
    // but is laid out at 12 x 4, so the handler must keep the changed format across positions.
    ScopedConfig config("[handler:video-mf]\r\nseekpercents = 12, 30\r\n");
    FakeReaderScript script;
    script.duration = 60 * kSecond;
    FakeRead flatChanged = FlatRead();
    flatChanged.typeChange = true;
    flatChanged.newFormat = zv::MfFrameFormat{12, 4, 0, 0, 0, 0};
    script.reads = {flatChanged, PictureRead()};
    zv::ThumbResult result;
    ASSERT_EQ(Run(script, result), S_OK);
    EXPECT_EQ(FakeJournal().reads, 2);
    ExpectTurnedPicture(result, 12, 4, 0);
}

// At 8 x 6 with a 32-byte stride, the rows need 192 bytes. One byte short leaves 191. One
// bottom-up row short leaves 160. A stride of 16, or of -31 (31 bytes), cannot hold the 32 bytes
// of a row.
TEST_F(VideoMfFrameLoopTest, FramesWhoseRowsDoNotFitTheBufferAreSkipped)
{
    struct BufferCase {
        const char* name;
        zv::MfFrameFormat format;
        int64_t shortBy;
        const char* logLine;
    };
    const BufferCase cases[] = {
        {"one byte short", {8, 6, 0, 0, 0, 0}, 1, "MF: バッファ長が不足 (191 < 192)"},
        {"bottom-up, one row short", {8, 6, -32, 0, 0, 0}, 32, "MF: バッファ長が不足 (160 < 192)"},
        {"rows narrower than the width", {8, 6, 16, 0, 0, 0}, 0, "MF: 行の長さが幅に足りません (stride=16, width=8)"},
        {"negative rows narrower than the width", {8, 6, -31, 0, 0, 0}, 0, "MF: 行の長さが幅に足りません (stride=-31, width=8)"},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedConfig config("[handler:video-mf]\r\nseekpercents = 12, 30\r\n");
        FakeReaderScript script;
        script.duration = 60 * kSecond;
        script.format = c.format;
        FakeRead bad = PictureRead();
        bad.bufferShortBy = c.shortBy;
        // The next position's frame is good again (same stride, full buffer), unless the stride
        // itself is what is wrong.
        script.reads = {bad, PictureRead()};
        zv::ThumbResult result;
        const HRESULT hr = Run(script, result);
        EXPECT_TRUE(config.LogHas(c.logLine)) << config.LogText();
        EXPECT_EQ(FakeJournal().reads, 2);
        // The stride cases keep the same bad stride at the second position as well, so no frame is
        // usable and the handler fails. The short-buffer cases recover at 30%.
        const bool strideWrong = c.shortBy == 0;
        EXPECT_EQ(hr, strideWrong ? E_FAIL : S_OK);
    }
}

// A width of 20000 is beyond the 16384 limit, so the 12% frame is dropped. The second read
// switches back to 8 x 6 with its own flag and gives the 8-wide result.
TEST_F(VideoMfFrameLoopTest, ATypeChangeToAnUnusableSizeSkipsThePosition)
{
    ScopedConfig config("[handler:video-mf]\r\nseekpercents = 12, 30\r\n");
    FakeReaderScript script;
    script.duration = 60 * kSecond;
    FakeRead huge = PictureRead();
    huge.typeChange = true;
    huge.newFormat = zv::MfFrameFormat{20000, 1, 0, 0, 0, 0};
    FakeRead back = PictureRead();
    back.typeChange = true;
    back.newFormat = zv::MfFrameFormat{8, 6, 0, 0, 0, 0};
    script.reads = {huge, back};
    zv::ThumbResult result;
    ASSERT_EQ(Run(script, result), S_OK);
    EXPECT_EQ(FakeJournal().reads, 2);
    EXPECT_EQ(BitmapWidth(result), 8u);
}

} // namespace
