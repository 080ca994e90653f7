// A real outside program: the Windows build of ffmpeg that tools/fetch-ffmpeg.sh caches in the
// build folder, run under Wine through Kestrum with the shipped configuration (key-frame mode on
// every video fixture it can decode) and through exec handlers in file mode, each with the longest
// time limits: these runs check results, not speed.
#include "StandinSupport.h"

#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "handlers/ExecHandler.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"
#include "testtool/KestrumRunner.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using namespace zvtest;

namespace {

std::string U(const std::wstring& text) { return zv::WideToUtf8(text); }
std::wstring Q(const std::wstring& path) { return L"\"" + path + L"\""; }
const std::wstring kVideoDir = std::wstring(ZV_TEST_DATA_DIR) + L"/video/";

std::wstring FfmpegDir()
{
    wchar_t full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameW(ZV_FFMPEG_DIR, MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::wstring(full, n) : std::wstring(ZV_FFMPEG_DIR);
}

bool OnCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// Makes the cached ffmpeg.exe findable through the search path, as an installed one would be.
#define REQUIRE_FFMPEG()                                                                          \
    do {                                                                                          \
        if (!zv::FileExists(FfmpegDir() + L"\\ffmpeg.exe")) {                                     \
            if (OnCi()) FAIL() << "CI needs the Windows ffmpeg (tools/fetch-ffmpeg.sh)";          \
            GTEST_SKIP() << "no Windows ffmpeg in " << U(FfmpegDir())                             \
                         << " (tools/fetch-ffmpeg.sh could not fetch it: npm or network missing)"; \
        }                                                                                         \
        PutFfmpegOnPath();                                                                        \
    } while (0)

void PutFfmpegOnPath()
{
    wchar_t old[8192] = {};
    GetEnvironmentVariableW(L"PATH", old, 8192);
    SetEnvironmentVariableW(L"PATH", (FfmpegDir() + L";" + old).c_str());
}

// A copy of Kestrum beside the shipped configuration with the longest time limits, for all the
// runs of this process.
const std::wstring& ShippedKestrum()
{
    static TempDir dir;
    static const std::wstring exe = CopyKestrumWithShippedIni(dir);
    return exe;
}

// The picture Kestrum saved: its size and content score.
struct Saved {
    uint32_t width = 0, height = 0;
    double score = 0;
};

Saved ReadSaved(const std::wstring& png)
{
    Saved saved;
    zv::ThumbResult picture;
    if (FAILED(zv::WicDecodeFile(png.c_str(), 4096, picture, false)) || !picture.bitmap) return saved;
    BITMAP bm{};
    GetObjectW(picture.bitmap, sizeof(bm), &bm);
    saved.width = static_cast<uint32_t>(bm.bmWidth);
    saved.height = static_cast<uint32_t>(bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight);
    saved.score = zv::ContentScore(picture);
    return saved;
}

// Every fixture whose codec ffmpeg 4.1 reads from a key-frame file (not AV1: it has no reader for
// bare OBU streams, which is that program's limit).
const wchar_t* const kFixtures[] = {
    L"h264_8bit.mp4",  L"h264_8bit.mov",   L"h264_8bit.mkv",   L"h264_8bit.ts",   L"h264_8bit.m2ts",
    L"h264_10bit.mp4", L"h264_10bit.mkv",  L"h264_10bit.ts",   L"hevc_main.mp4",  L"hevc_main.mov",
    L"hevc_main.mkv",  L"hevc_main.ts",    L"hevc_main10.mp4", L"hevc_main10.mkv", L"hevc_main10.ts",
    L"hevc_main10.m2ts", L"vp9_p0.mp4",    L"vp9_p0.webm",     L"vp9_p2.mp4",     L"vp9_p2.webm",
};

class FfmpegKeyFrames : public ::testing::TestWithParam<const wchar_t*> {};

} // namespace

TEST_P(FfmpegKeyFrames, ShippedChainMakesAFittedPictureWithContent)
{
    REQUIRE_FFMPEG();
    TempDir out;
    const std::wstring file = kVideoDir + GetParam();
    const std::wstring png = out.File(L"out.png");

    // The shipped [handler:ffmpeg] itself, then the shipped chain of the extension.
    const KestrumRun direct = RunKestrum(ShippedKestrum(), L"--handler ffmpeg " + Q(file) + L" 256 " + Q(png));
    EXPECT_EQ(direct.exitCode, 0) << direct.out;
    EXPECT_TRUE(HasLine(direct, "結果      : 成功 64x48 alpha=* [ffmpeg]")) << direct.out;
    const Saved saved = ReadSaved(png);
    EXPECT_EQ(saved.width, 64u);
    EXPECT_EQ(saved.height, 48u);
    EXPECT_GT(saved.score, 10.0) << "a blank picture";

    // .ts ships switched off (it is mostly TypeScript source), so it has no chain to run.
    if (zv::ExtensionLower(file) == L".ts") return;
    const KestrumRun chain = RunKestrum(ShippedKestrum(), Q(file) + L" 32");
    EXPECT_EQ(chain.exitCode, 0) << chain.out;
    // Under Wine decoder is missing and video-mf gives way on compressed video: ffmpeg makes it.
    EXPECT_TRUE(HasLine(chain, "結果      : 成功 32x24 alpha=* [ffmpeg]")) << chain.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FfmpegKeyFrames, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             std::string name = U(info.param);
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

TEST(Ffmpeg, StreamInputInKeyFrameMode)
{
    REQUIRE_FFMPEG();
    const KestrumRun run = RunKestrum(ShippedKestrum(), L"--stream --handler ffmpeg " + Q(kVideoDir + L"hevc_main10.mkv"));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(HasLine(run, "結果      : 成功 64x48 alpha=* [ffmpeg]")) << run.out;
}

TEST(Ffmpeg, FileModeReadsTheWholeFileAndAv1Too)
{
    REQUIRE_FFMPEG();
    TempDir dir;
    // A name of its own, so the process snapshot sees only this test's runs. A copy, not a hard
    // link: Wine names a process after its image file, so through a link the ffmpeg.exe runs of
    // tests running beside this one would be listed under this name too.
    const std::wstring exe = dir.File(L"ffmpeg_file_mode.exe");
    ASSERT_TRUE(CopyFileW((FfmpegDir() + L"\\ffmpeg.exe").c_str(), exe.c_str(), FALSE));
    ScopedConfig config("[handler:ff]\r\ntype = exec\r\nexe = " + U(exe) + "\r\nseek = 1\r\ntimeoutms = 120000\r\n"
                        "args = -hide_banner -loglevel error -ss {SEEK} -i \"{INPUT}\" -frames:v 1 -pix_fmt rgb24 -y \"{OUTPUT}\"\r\n");
    for (const wchar_t* name : {L"hevc_main.mkv", L"av1.mkv", L"av1.mp4"}) {
        SCOPED_TRACE(U(name));
        std::unique_ptr<zv::InputSource> source = zv::InputSource::FromFile(kVideoDir + name);
        zv::ThumbRequest request;
        request.source = source.get();
        request.name = name;
        request.ext = zv::ExtensionLower(name);
        request.cx = 256;
        zv::ExecHandler handler(L"ff");
        zv::ThumbResult result;
        ASSERT_EQ(handler.Generate(request, result), S_OK) << config.LogText();
        EXPECT_GT(zv::ContentScore(result), 10.0);
        EXPECT_EQ(CountProcessesNamed(L"ffmpeg_file_mode.exe"), 0);
    }
}
