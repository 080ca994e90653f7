// The video-mf handler with Wine's real Media Foundation: a raw BGRA AVI decodes end to end, by
// path and by stream; compressed video opens but gives no RGB32 frames here. Then the same
// through the test tool, as a user runs it.
#include "video/VideoTestSupport.h"

#include "KestrumRunner.h"

#include "engine/HandlerRegistry.h"
#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/StringUtil.h"
#include "handlers/VideoMfHandler.h"
#include "support/FakeHandler.h"
#include "support/FakeStream.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zvtest;

namespace {

const std::wstring kAvi = L"videomf/bgra.avi";

// The handler's longest time-out: these runs check what Media Foundation gives, not how fast.
const std::string kLongTimeout = "[handler:video-mf]\r\ntimeoutms = 60000\r\n";

// Decodes by path with a 256 px request, yet expects 32x24, so a request larger than the frame
// does not enlarge it. The two log lines pin the decoded size and the position and score the
// handler settled on, so a change in how it picks a frame shows up here even while the bitmap
// still matches.
TEST(VideoMfReal, DecodesARawBgraAviFromItsPath)
{
    // The config stays in force for the whole test, and its captured log is streamed on failure so
    // a wrong result shows what Media Foundation reported.
    ScopedConfig config(kLongTimeout);
    zv::VideoMfHandler handler;
    const std::wstring path = TestDataPath(kAvi);
    auto source = zv::InputSource::FromFile(path);
    zv::ThumbRequest request = MakeRequest(source.get(), path, 256);
    zv::ThumbResult result;
    // This is an ASSERT rather than an EXPECT because every check after it reads the bitmap, which
    // exists only on success.
    ASSERT_EQ(handler.Generate(request, result), S_OK) << config.LogText();
    EXPECT_EQ(BitmapWidth(result), 32u);
    EXPECT_EQ(BitmapHeight(result), 24u);
    EXPECT_EQ(result.alpha, zv::kAlphaOpaque);
    // The frame must score at least 6.0, so a frame that decodes but scores below that still fails
    // the test.
    EXPECT_GE(zv::ContentScore(result), 6.0);
    EXPECT_TRUE(config.LogHas("MF: 32x24 stride=")) << config.LogText();
    EXPECT_TRUE(config.LogHas("MF: 12% (0.2s) -> score=")) << config.LogText();
}

// The stream carries the whole file in memory and has no path, so the handler must work from the
// bytes alone; the Japanese display name is only a label.
TEST(VideoMfReal, DecodesARawBgraAviFromANamelessStream)
{
    ScopedConfig config(kLongTimeout);
    zv::VideoMfHandler handler;
    zv::ComPtr<FakeStream> stream;
    stream.Attach(FakeStream::Create(ReadAllBytes(TestDataPath(kAvi))));
    auto source = zv::InputSource::FromStream(stream.Get());
    // Without this precondition, a stream that still exposed a path could let the test pass by
    // reading the file instead.
    ASSERT_TRUE(source->Path().empty());
    zv::ThumbRequest request = MakeRequest(source.get(), L"(ストリーム入力)", 16);
    zv::ThumbResult result;
    ASSERT_EQ(handler.Generate(request, result), S_OK) << config.LogText();
    // A 16 px edge on a 32x24 frame scales by 16/32, which gives 16x12 and keeps the 4:3 shape.
    EXPECT_EQ(BitmapWidth(result), 16u);
    EXPECT_EQ(BitmapHeight(result), 12u);
}

// H.264 opens under Wine but cannot be set to RGB32 output. The handler must return exactly the
// code it logs for that case, rather than some generic failure.
TEST(VideoMfReal, CompressedVideoOpensButGivesNoRgb32FramesUnderWine)
{
    ScopedConfig config(kLongTimeout);
    zv::VideoMfHandler handler;
    const std::wstring path = TestDataPath(L"video/h264_8bit.mp4");
    auto source = zv::InputSource::FromFile(path);
    zv::ThumbRequest request = MakeRequest(source.get(), path, 256);
    zv::ThumbResult result;
    EXPECT_EQ(handler.Generate(request, result), static_cast<HRESULT>(0xC00D5212)) << config.LogText();
    EXPECT_TRUE(config.LogHas("MF: RGB32 出力に設定できません hr=0xC00D5212"));
}

// H.264 that Wine's Media Foundation opens but cannot turn into RGB32, and H.264 the gate
// refuses: in a chain shaped like the shipped one the next handler still makes the thumbnail,
// by path and by nameless stream. ("next" stands in for the outside-program handler.) No M2TS:
// Wine's source reader sometimes hangs on opening one, which no test can wait out.
TEST(VideoMfChain, H264FixturesFallThroughToTheNextHandler)
{
    // Each extension is routed decoder, then video-mf, then next. Only video-mf and next are added
    // below, so the test watches the hand-over from video-mf to next.
    ScopedConfig config(kLongTimeout + "[extensions]\r\n.mp4 = decoder, video-mf, next\r\n.mov = decoder, video-mf, next\r\n"
                        ".mkv = decoder, video-mf, next\r\n.ts = decoder, video-mf, next\r\n");
    // The journal is shared with the fake and outlives each case, so its run count accumulates
    // across the loop.
    auto journal = std::make_shared<HandlerJournal>();
    zv::HandlerRegistry registry{zv::HandlerRegistry::Filling::AddedOnly};
    registry.Add(zv::MakeVideoMfHandler());
    // next always answers S_OK with a picture, so any failure of the chain here comes from the
    // hand-over, not from the fallback.
    registry.Add(MakeFake(L"next", FakeOutcome::Picture, S_OK, journal));

    struct Case {
        const wchar_t* file;
        const wchar_t* ext;
        HRESULT videoMf;
    };
    // The 8-bit files reach Media Foundation and fail at RGB32 output. The 10-bit and 4:4:4 files
    // are refused with kUnsupportedCodec.
    const Case cases[] = {
        {L"video/h264_8bit.mp4", L".mp4", static_cast<HRESULT>(0xC00D5212)},
        {L"video/h264_8bit.mov", L".mov", static_cast<HRESULT>(0xC00D5212)},
        {L"video/h264_8bit.mkv", L".mkv", static_cast<HRESULT>(0xC00D5212)},
        {L"video/h264_10bit.ts", L".ts", kUnsupportedCodec},
        {L"videomf/h264_444.mp4", L".mp4", kUnsupportedCodec},
    };
    for (const Case& c : cases) {
        for (bool byStream : {false, true}) {
            SCOPED_TRACE(zv::WideToUtf8(c.file) + (byStream ? " by stream" : " by path"));
            const std::wstring path = TestDataPath(c.file);
            zv::ComPtr<FakeStream> stream;
            std::unique_ptr<zv::InputSource> source;
            if (byStream) {
                stream.Attach(FakeStream::Create(ReadAllBytes(path)));
                source = zv::InputSource::FromStream(stream.Get());
            } else {
                source = zv::InputSource::FromFile(path);
            }
            // The deadline is 120 s from now, so no case can be cut short by time before video-mf
            // gives its real code.
            zv::ThumbRequest request = MakeRequest(source.get(), path, 256, GetTickCount64() + 120000);
            // MakeRequest leaves ext unset, and the chain is chosen by ext, so each case sets it
            // explicitly.
            request.ext = c.ext;
            // Taking the count before the run lets the check below demand exactly one run of next
            // per case, despite the shared journal.
            const size_t runsBefore = journal->runs.size();
            zv::ThumbResult result;
            std::wstring used;
            // Clearing the log makes sure the code searched for below was logged by this case and
            // not an earlier one.
            config.ClearLog();
            EXPECT_EQ(registry.Generate(request, result, &used), S_OK);
            EXPECT_EQ(used, L"next");
            EXPECT_NE(result.bitmap, nullptr);
            EXPECT_EQ(journal->runs.size(), runsBefore + 1);
            char code[16];
            // The code is formatted the way the log prints it, with eight uppercase hex digits:
            // kUnsupportedCodec becomes "0xC00D3E98".
            snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(c.videoMf));
            EXPECT_TRUE(config.LogText().find(code) != std::string::npos) << config.LogText();
        }
    }
}

// Quoting keeps a path that contains spaces as one command-line argument.
std::wstring Q(const std::wstring& path) { return L"\"" + path + L"\""; }

// A copy of Kestrum.exe beside an ini that sends videos to video-mf alone.
class VideoMfKestrumTest : public ::testing::Test {
protected:
    // Runs once for the whole suite. The general time limit of 120000 ms sits above the handler's
    // 60000 ms. The signature entry is what lets the nameless --stream case find its format.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        exe_ = dir_->File(L"Kestrum.exe");
        CopyFileW(BuiltKestrumPath().c_str(), exe_.c_str(), FALSE);
        dir_->Write(L"Zentrove.ini", "[general]\r\nTimeoutMs = 120000\r\n" + kLongTimeout +
                                         "[extensions]\r\n.avi = video-mf\r\n.mp4 = video-mf\r\n"
                                         "[signatures]\r\n8:41564920 = avi\r\n");
    }
    static void TearDownTestSuite()
    {
        // The temp folder is deleted, and with it the copied exe, the ini and out.png.
        delete dir_;
        dir_ = nullptr;
    }

    // These are static because the copy and its ini are shared by every test in the suite.
    static TempDir* dir_;
    static std::wstring exe_;
};

TempDir* VideoMfKestrumTest::dir_ = nullptr;
std::wstring VideoMfKestrumTest::exe_;

// Covers a forced handler with PNG output, the chain by path, and a nameless stream found by
// signature. Refused 10-bit H.264 and HEVC, and 8-bit H.264 that cannot be set to RGB32, must exit
// 1.
TEST_F(VideoMfKestrumTest, ReportsTheHandlersRealOutcome)
{
    struct Case {
        std::wstring args;
        int exitCode;
        std::string line;
    };
    // Only the first case passes this path, so only it can write the PNG.
    const std::wstring png = dir_->File(L"out.png");
    const Case cases[] = {
        {L"--handler video-mf " + Q(TestDataPath(kAvi)) + L" 256 " + Q(png), 0,
         "結果      : 成功 32x24 alpha=RGB (* ms) [video-mf]"},
        {Q(TestDataPath(kAvi)), 0, "結果      : 成功 32x24 alpha=RGB (* ms) [video-mf]"},
        {L"--stream " + Q(TestDataPath(kAvi)), 0, "結果      : 成功 32x24 alpha=RGB (* ms) [video-mf]"},
        {L"--handler video-mf " + Q(TestDataPath(L"video/h264_10bit.mp4")), 1, "結果      : 失敗 hr=0xC00D3E98 (* ms)"},
        {Q(TestDataPath(L"video/hevc_main.mp4")), 1, "結果      : 失敗 hr=0xC00D3E98 (* ms)"},
        {L"--handler video-mf " + Q(TestDataPath(L"video/h264_8bit.mp4")), 1, "結果      : 失敗 hr=0xC00D5212 (* ms)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zv::WideToUtf8(c.args));
        const KestrumRun run = RunKestrum(exe_, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_TRUE(HasLine(run, c.line)) << run.out;
    }
    // This check is made after the loop because only the first case wrote out.png.
    EXPECT_FALSE(ReadAllBytes(png).empty());
}

} // namespace
