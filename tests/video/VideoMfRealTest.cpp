// The video-mf handler with Wine's real Media Foundation: a raw BGRA AVI decodes end to end, by
// path and by stream; compressed video opens but gives no RGB32 frames here. Then the same
// through the test tool, as a user runs it.
#include "video/VideoTestSupport.h"

#include "KestrumRunner.h"

#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/StringUtil.h"
#include "handlers/VideoMfHandler.h"
#include "support/FakeStream.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zvtest;

namespace {

const std::wstring kAvi = L"videomf/bgra.avi";

TEST(VideoMfReal, DecodesARawBgraAviFromItsPath)
{
    ScopedConfig config;
    zv::VideoMfHandler handler;
    const std::wstring path = TestDataPath(kAvi);
    auto source = zv::InputSource::FromFile(path);
    zv::ThumbRequest request = MakeRequest(source.get(), path, 256);
    zv::ThumbResult result;
    ASSERT_EQ(handler.Generate(request, result), S_OK) << config.LogText();
    EXPECT_EQ(BitmapWidth(result), 32u);
    EXPECT_EQ(BitmapHeight(result), 24u);
    EXPECT_EQ(result.alpha, zv::kAlphaOpaque);
    EXPECT_GE(zv::ContentScore(result), 6.0);
    EXPECT_TRUE(config.LogHas("MF: 32x24 stride=")) << config.LogText();
    EXPECT_TRUE(config.LogHas("MF: 12% (0.2s) -> score=")) << config.LogText();
}

TEST(VideoMfReal, DecodesARawBgraAviFromANamelessStream)
{
    ScopedConfig config;
    zv::VideoMfHandler handler;
    zv::ComPtr<FakeStream> stream;
    stream.Attach(FakeStream::Create(ReadAllBytes(TestDataPath(kAvi))));
    auto source = zv::InputSource::FromStream(stream.Get());
    ASSERT_TRUE(source->Path().empty());
    zv::ThumbRequest request = MakeRequest(source.get(), L"(ストリーム入力)", 16);
    zv::ThumbResult result;
    ASSERT_EQ(handler.Generate(request, result), S_OK) << config.LogText();
    EXPECT_EQ(BitmapWidth(result), 16u);
    EXPECT_EQ(BitmapHeight(result), 12u);
}

TEST(VideoMfReal, CompressedVideoOpensButGivesNoRgb32FramesUnderWine)
{
    ScopedConfig config;
    zv::VideoMfHandler handler;
    const std::wstring path = TestDataPath(L"video/h264_8bit.mp4");
    auto source = zv::InputSource::FromFile(path);
    zv::ThumbRequest request = MakeRequest(source.get(), path, 256);
    zv::ThumbResult result;
    EXPECT_EQ(handler.Generate(request, result), static_cast<HRESULT>(0xC00D5212)) << config.LogText();
    EXPECT_TRUE(config.LogHas("MF: RGB32 出力に設定できません hr=0xC00D5212"));
}

std::wstring Q(const std::wstring& path) { return L"\"" + path + L"\""; }

// A copy of Kestrum.exe beside an ini that sends videos to video-mf alone.
class VideoMfKestrumTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        exe_ = dir_->File(L"Kestrum.exe");
        CopyFileW(BuiltKestrumPath().c_str(), exe_.c_str(), FALSE);
        dir_->Write(L"Zentrove.ini", std::string("[general]\r\nTimeoutMs = 20000\r\n"
                                                 "[extensions]\r\n.avi = video-mf\r\n.mp4 = video-mf\r\n"
                                                 "[signatures]\r\n8:41564920 = avi\r\n"));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }

    static TempDir* dir_;
    static std::wstring exe_;
};

TempDir* VideoMfKestrumTest::dir_ = nullptr;
std::wstring VideoMfKestrumTest::exe_;

TEST_F(VideoMfKestrumTest, ReportsTheHandlersRealOutcome)
{
    struct Case {
        std::wstring args;
        int exitCode;
        std::string line;
    };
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
    EXPECT_FALSE(ReadAllBytes(png).empty());
}

} // namespace
