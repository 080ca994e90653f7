// The shipped chain of the video extensions ("decoder, video-mf, ffmpeg") under Wine with the
// real Windows ffmpeg (tools/fetch-ffmpeg.sh caches it in the build folder): on H.264 files
// that Wine's Media Foundation cannot decode, and on those the video-mf gate refuses, video-mf
// fails with its real code and the chain still gives a thumbnail through ffmpeg.
#include "KestrumRunner.h"

#include "engine/StringUtil.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace zvtest;

namespace {

std::wstring Q(const std::wstring& path) { return L"\"" + path + L"\""; }

std::wstring FullPath(const wchar_t* path)
{
    wchar_t full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameW(path, MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::wstring(full, n) : std::wstring(path);
}

// A copy of Kestrum beside the shipped Zentrove.ini, with the log switched on and the longest time
// limits.
class VideoMfShippedChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::wstring ffmpegDir = FullPath(ZV_FFMPEG_DIR);
        if (!zv::FileExists(ffmpegDir + L"\\ffmpeg.exe")) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true") FAIL() << "CI needs the Windows ffmpeg (tools/fetch-ffmpeg.sh)";
            GTEST_SKIP() << "no Windows ffmpeg in " << zv::WideToUtf8(ffmpegDir);
        }
        // Found through the search path, as an installed ffmpeg is.
        wchar_t path[8192] = {};
        GetEnvironmentVariableW(L"PATH", path, 8192);
        SetEnvironmentVariableW(L"PATH", (ffmpegDir + L";" + path).c_str());

        std::string ini = WithLongestTimeouts(ReadAllText(zv::JoinPath(zv::ModuleDir(), L"..\\Zentrove.ini")));
        ASSERT_NE(ini.find("\r\nLogLevel = 0\r\n"), std::string::npos);
        ini.replace(ini.find("\r\nLogLevel = 0\r\n"), 15, "\r\nLogLevel = 3\r\n");
        const std::string logLine = "\r\nLogFile = %TEMP%\\Zentrove.log\r\n";
        ASSERT_NE(ini.find(logLine), std::string::npos);
        ini.replace(ini.find(logLine), logLine.size(), "\r\nLogFile = " + zv::WideToUtf8(dir.File(L"run.log")) + "\r\n");
        dir.Write(L"Zentrove.ini", ini);
        exe = dir.File(L"Kestrum.exe");
        ASSERT_TRUE(CopyFileW(BuiltKestrumPath().c_str(), exe.c_str(), FALSE));
    }

    TempDir dir;
    std::wstring exe;
};

TEST_F(VideoMfShippedChain, H264FixturesFallThroughVideoMfToFfmpeg)
{
    struct Case {
        const wchar_t* file;
        const char* videoMf;  // video-mf's outcome in the log
    };
    const Case cases[] = {
        {L"video/h264_8bit.mp4", "NG  [video-mf] hr=0xC00D5212"},  // opens, but no RGB32 here
        {L"video/h264_8bit.mov", "NG  [video-mf] hr=0xC00D5212"},
        {L"video/h264_8bit.mkv", "NG  [video-mf] hr=0xC00D5212"},
        {L"video/h264_8bit.m2ts", "NG  [video-mf] hr=0x80004005"}, // Wine's reader cannot open it
        {L"video/h264_10bit.mp4", "NG  [video-mf] hr=0xC00D3E98"}, // refused by the gate
        {L"video/h264_10bit.mkv", "NG  [video-mf] hr=0xC00D3E98"},
        {L"videomf/h264_444.mp4", "NG  [video-mf] hr=0xC00D3E98"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zv::WideToUtf8(c.file));
        DeleteFileW(dir.File(L"run.log").c_str());
        const std::wstring file = std::wstring(ZV_TEST_DATA_DIR) + L"/" + c.file;
        const KestrumRun run = RunKestrum(exe, Q(file) + L" 32");
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_TRUE(HasLine(run, "試行順    : decoder -> video-mf -> ffmpeg")) << run.out;
        EXPECT_TRUE(HasLine(run, "結果      : 成功 32x24 alpha=RGB (* ms) [ffmpeg]")) << run.out;
        const std::string log = ReadAllText(dir.File(L"run.log"));
        EXPECT_NE(log.find(c.videoMf), std::string::npos) << log;
    }
}

} // namespace
