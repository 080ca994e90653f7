// The exec handler over the stand-in program: seek lists, placeholders, the order of runs, the
// content-score search, time-outs that end every process, and key-frame mode on real fixtures.
#include "StandinSupport.h"

#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/ProcessRunner.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "handlers/ExecHandler.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"
#include "support/TempEnvRedirect.h"

#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zvtest;
using zv::ExecHandler;

namespace {

// Wide text to UTF-8 for matching against the record and log, which are byte strings.
std::string U(const std::wstring& text) { return zv::WideToUtf8(text); }
// ZV_TEST_DATA_DIR is supplied by the build; the key-frame tests read their real video fixtures
// from here.
const std::wstring kVideoDir = std::wstring(ZV_TEST_DATA_DIR) + L"/video/";

// The "--seek N" values of the recorded runs, in order; -1 for a run without one.
std::vector<int> RecordedSeeks(const std::wstring& record)
{
    std::vector<int> seeks;
    for (const std::string& line : ReadLines(record)) {
        // atoi reads the digits after the 7 characters of "--seek " and stops at the first
        // non-digit, so "--seek 2.9" would be read as 2.
        const size_t at = line.find("--seek ");
        seeks.push_back(at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 7));
    }
    return seeks;
}

} // namespace

TEST(ParseSeekList, ReadsEntriesAsTheSettingWritesThem)
{
    struct Case {
        const char* name;
        std::wstring text;
        std::wstring defaultText;
        std::vector<std::pair<bool, double>> expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    (void)inf;
    // Each pair is {percent, value}. The rules shown: a percentage above 95 is clamped to 95; a
    // piece with no digits means 0 seconds; negative and infinite entries are dropped; a list left
    // with no entries becomes 3 seconds, not the default text; and the default text is used only
    // when the text is empty.
    const Case cases[] = {
        {"empty text takes the default", L"", L"12%, 30%, 50%, 70%", {{true, 12}, {true, 30}, {true, 50}, {true, 70}}},
        {"seconds and percentages mixed", L"5, 10%, 2.9", L"3", {{false, 5}, {true, 10}, {false, 2.9}}},
        {"a percentage above 95 becomes 95", L"150%", L"3", {{true, 95}}},
        {"a piece without digits is 0 seconds", L"abc", L"3", {{false, 0}}},
        {"a single negative number gives 3 seconds, not the default", L"-4", L"12%", {{false, 3}}},
        {"only commas give 3 seconds", L",,,", L"12%", {{false, 3}}},
        {"negative entries are dropped", L"-1, 7", L"3", {{false, 7}}},
        {"seconds have no upper limit", L"500", L"3", {{false, 500}}},
        {"values that overflow to infinity are dropped", L"1e999, 4", L"3", {{false, 4}}},
        {"an overflowing percentage is dropped too", L"1e999%", L"3", {{false, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<zv::SeekEntry> list = zv::ParseSeekList(c.text, c.defaultText);
        ASSERT_EQ(list.size(), c.expected.size());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].percent, c.expected[i].first) << i;
            EXPECT_DOUBLE_EQ(list[i].value, c.expected[i].second) << i;
        }
    }
}

TEST(ExecPlaceholders, FillsEachPlaceholderOnceFromLeftToRight)
{
    zv::ThumbRequest request;
    request.ext = L".mkv";
    request.cx = 256;
    struct Case {
        const char* name;
        std::wstring argsTemplate;
        std::wstring input;
        const wchar_t* format;
        std::wstring expected;
    };
    // Replacement is one pass from left to right. Text that has already been inserted, such as a
    // path containing "{SEEK}", is never scanned again. Only upper-case names are placeholders.
    // {FORMAT} is filled only when a format is given. Unknown names and a lone "{" stay as
    // written.
    const Case cases[] = {
        {"all placeholders", L"-i \"{INPUT}\" -o \"{OUTPUT}\" -s {SIZE} -t {SEEK} -e {EXT}", L"C:\\in.mkv", nullptr,
         L"-i \"C:\\in.mkv\" -o \"C:\\out.png\" -s 256 -t 3 -e .mkv"},
        {"lower-case words stay", L"{input} {size} {Seek}", L"C:\\in.mkv", nullptr, L"{input} {size} {Seek}"},
        {"a path holding placeholder names is not rewritten", L"{INPUT} {SEEK}", L"C:\\a{SEEK}{SIZE}{OUTPUT}.mkv",
         nullptr, L"C:\\a{SEEK}{SIZE}{OUTPUT}.mkv 3"},
        {"format only in key-frame mode", L"-f {FORMAT} {INPUT}", L"k.h264", nullptr, L"-f {FORMAT} k.h264"},
        {"format given", L"-f {FORMAT} {INPUT}", L"k{FORMAT}.h264", L"h264", L"-f h264 k{FORMAT}.h264"},
        {"repeated and unknown", L"{SIZE}{SIZE}{NOPE}{", L"x", nullptr, L"256256{NOPE}{"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecHandler::ExpandPlaceholders(c.argsTemplate, request, c.input, L"C:\\out.png", 3, c.format),
                  c.expected);
    }
}

TEST(HandlerTimeout, FloorCapAndDeadline)
{
    struct Case {
        const char* name;
        uint32_t configured;
        uint64_t deadline;  // relative to now = 10000; 0 = none
        bool runs;
        uint32_t expected;
    };
    const uint64_t now = 10000;
    // The configured value is clamped to the floor (1000) and the cap (120000). The cast of -5
    // wraps to 4294967291, which gets the cap. A deadline then lowers the time-out to what is
    // left, so 700 ms gives 700. With 400 ms left, or a deadline already past, the call returns
    // false and nothing runs.
    const Case cases[] = {
        {"0 gives the floor", 0, 0, true, 1000},
        {"500 gives the floor", 500, 0, true, 1000},
        {"1001 stays", 1001, 0, true, 1001},
        {"300000 gives the cap", 300000, 0, true, 120000},
        {"a negative setting is huge and gives the cap", static_cast<uint32_t>(-5), 0, true, 120000},
        {"700 ms left cut the runs to 700", 20000, now + 700, true, 700},
        {"400 ms left run nothing", 20000, now + 400, false, 0},
        {"a deadline in the past runs nothing", 20000, now - 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t timeout = 0;
        EXPECT_EQ(zv::LimitHandlerTimeout(c.configured, 1000, 120000, c.deadline, now, timeout), c.runs);
        if (c.runs) EXPECT_EQ(timeout, c.expected);
    }
}

TEST(RunProcess, ChildInheritsOnlyItsOwnHandles)
{
    TempDir dir;
    const std::wstring exe = CopyProgram(dir, L"zv_exec_standin.exe");
    ASSERT_FALSE(exe.empty());
    // An inheritable pipe end, as a reader-program run on another thread holds for a moment.
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    zv::UniqueHandle read, write;
    ASSERT_TRUE(CreatePipe(read.Put(), write.Put(), &sa, 0));
    wchar_t value[32];
    _snwprintf(value, 31, L"%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(write.Get())));
    value[31] = L'\0';
    const std::wstring record = dir.File(L"record.txt");
    const std::wstring commandLine = L"\"" + exe + L"\" --check-handle " + value + L" --record \"" + record + L"\"";

    uint32_t exitCode = 0;
    // This run is written first in the record, so lines[0] must show that RunProcess passed no
    // pipe.
    ASSERT_TRUE(zv::RunProcess(exe, commandLine, 20000, exitCode));
    EXPECT_EQ(exitCode, 0u);

    // The same check through a plain inheriting start proves that the check sees inherited pipes.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 20000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    const std::vector<std::string> lines = ReadLines(record);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("|handle=none"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("|handle=pipe"), std::string::npos) << lines[1];
}

TEST(RunProcess, StartFailureIsLoggedAndFalse)
{
    ScopedConfig config("", 1);
    uint32_t exitCode = 0;
    EXPECT_FALSE(zv::RunProcess(L"C:\\nowhere\\missing.exe", L"\"C:\\nowhere\\missing.exe\" x", 5000, exitCode));
    // On a failed start, exitCode is set to 0xFFFFFFFF and a start-failure line is logged.
    EXPECT_EQ(exitCode, 0xFFFFFFFFu);
    EXPECT_TRUE(config.LogHas("起動に失敗しました (err="));
}

// One exec handler [handler:tool] over a private copy of the stand-in, with its record file.
class ExecHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        exe_ = CopyProgram(dir_, L"zv_exec_standin.exe");
        ASSERT_FALSE(exe_.empty());
        record_ = dir_.File(L"record.txt");
        // The content is not a video. The file-mode tests only need a file that exists, while the
        // key-frame mode rejects it.
        input_ = dir_.Write(L"input.bin", std::string("not really a video"));
    }

    // The section with the stand-in as its program and BMP output; keys are more lines.
    std::string Section(const std::string& keys) const
    {
        return "[handler:tool]\r\ntype = exec\r\nexe = " + U(exe_) + "\r\noutputext = bmp\r\n" + keys;
    }
    // Run options that every template shares.
    std::string Common() const { return "--record \"" + U(record_) + "\" --out \"{OUTPUT}\""; }

    // A deadline of 0 means none. The handler is built with "Tool", which tests that its name and
    // section come out in lower case.
    HRESULT Run(const std::wstring& path, zv::ThumbResult& result, uint64_t deadline = 0, const wchar_t* ext = L".mp4")
    {
        std::unique_ptr<zv::InputSource> source = zv::InputSource::FromFile(path);
        zv::ThumbRequest request;
        request.source = source.get();
        request.name = path;
        request.ext = ext;
        request.cx = 256;
        request.deadline = deadline;
        ExecHandler handler(L"Tool");
        return handler.Generate(request, result);
    }

    TempDir dir_;
    std::wstring exe_;
    std::wstring record_;
    std::wstring input_;
};

TEST_F(ExecHandlerTest, IdIsLowerCaseAndProgramIsFoundBySetting)
{
    ScopedConfig config(Section(""));
    ExecHandler handler(L"Tool");
    EXPECT_STREQ(handler.Name(), L"tool");
    EXPECT_EQ(handler.Section(), L"handler:tool");
    EXPECT_TRUE(handler.IsAvailable());
    EXPECT_EQ(handler.FindExe(), exe_);

    // A relative name that cannot be found makes the handler unavailable. Generate then fails with
    // E_FAIL and logs the exe setting to check.
    ScopedConfig missing("[handler:tool]\r\ntype = exec\r\nexe = zv_no_such_program_here\r\n");
    EXPECT_FALSE(handler.IsAvailable());
    zv::ThumbResult result;
    EXPECT_EQ(Run(input_, result), E_FAIL);
    EXPECT_TRUE(missing.LogHas("[tool] 実行ファイルが見つかりません（INI の Exe を確認）"));
}

TEST_F(ExecHandlerTest, OutputExtensionIsLowerCaseWithItsDot)
{
    // Each pair is setting → expected end of the output path. The extension is lowered and given a
    // dot, an empty setting becomes ".png", and the closing quote anchors the match at the end of
    // the path.
    const std::pair<std::string, std::string> cases[] = {{"JPG", ".jpg\""}, {".PNG", ".png\""}, {"", ".png\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // The first key line wins, so this section is written without Section()'s bmp. The
        // stand-in's BMP still decodes: the imaging component goes by content, not by name.
        ScopedConfig config("[handler:tool]\r\ntype = exec\r\nexe = " + U(exe_) + "\r\noutputext = " + c.first +
                            "\r\nargs = " + Common() + "\r\n");
        // Cleared per case, so the one recorded line belongs to this case.
        DeleteFileW(record_.c_str());
        zv::ThumbResult result;
        EXPECT_EQ(Run(input_, result), S_OK);
        const std::vector<std::string> lines = ReadLines(record_);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.second), std::string::npos) << lines[0];
    }
}

TEST_F(ExecHandlerTest, FileModeRunsSecondsEntriesThenTheFallbackAndKeepsTheBestPicture)
{
    // No run reaches the stop score: every candidate runs and the first, richest picture wins.
    TempDir temp;
    TempEnvRedirect redirect(temp.Path());
    // Only the seconds entries 5 and 2.9 run with args, and the 10% entry is skipped. Then the
    // fallback runs at 0, which gives the recorded {5, 2, 0}. The amplitudes give scores 20 and 5,
    // and the fallback gives 10. None reaches 50, so every candidate runs and the 20 is kept.
    ScopedConfig config(Section("seek = 5, 10%, 2.9\r\nmincontentscore = 50\r\n"
                                "args = --seek {SEEK} --seekamps 5:20,2:5 " + Common() + "\r\n"
                                "argsfallback = --seek {SEEK} --amp 10 " + Common() + " --fallback\r\n"));
    zv::ThumbResult result;
    ASSERT_EQ(Run(input_, result), S_OK);
    ASSERT_NE(result.bitmap, nullptr);
    EXPECT_NEAR(zv::ContentScore(result), 20.0, 1.0);
    EXPECT_EQ(RecordedSeeks(record_), (std::vector<int>{5, 2, 0}));
    const std::vector<std::string> lines = ReadLines(record_);
    ASSERT_EQ(lines.size(), 3u);
    // "--fallback" is 10 characters long and ends the third line, so the last run came from
    // argsfallback.
    EXPECT_EQ(lines[2].find("--fallback"), lines[2].size() - 10);
    EXPECT_TRUE(config.LogHas("[tool] seek=5 -> score=20.0"));
    // TempEnvRedirect points the temporary directory at temp, so any output file the handler did
    // not delete would be listed here.
    EXPECT_TRUE(temp.List().empty()) << "the output file is left behind";
}

TEST_F(ExecHandlerTest, FileModeStopsAtTheFirstPictureThatReachesTheScore)
{
    // Seek 5 scores 2, below 10. Seek 2 scores 30, which reaches it, so the fallback never runs.
    ScopedConfig config(Section("seek = 5, 2\r\nmincontentscore = 10\r\n"
                                "args = --seek {SEEK} --seekamps 5:2,2:30 " + Common() + "\r\n"
                                "argsfallback = --seek {SEEK} " + Common() + "\r\n"));
    zv::ThumbResult result;
    ASSERT_EQ(Run(input_, result), S_OK);
    EXPECT_NEAR(zv::ContentScore(result), 30.0, 1.0);
    EXPECT_EQ(RecordedSeeks(record_), (std::vector<int>{5, 2}));
}

TEST_F(ExecHandlerTest, FileModeWithOnlyPercentagesRunsOnlyTheFallback)
{
    // With no seconds entries, args is never used, and only the fallback runs, at seek 0.
    ScopedConfig config(Section("seek = 10%, 50%\r\nargs = --seek {SEEK} " + Common() +
                                "\r\nargsfallback = --seek {SEEK} " + Common() + "\r\n"));
    zv::ThumbResult result;
    ASSERT_EQ(Run(input_, result), S_OK);
    EXPECT_EQ(RecordedSeeks(record_), (std::vector<int>{0}));
}

TEST_F(ExecHandlerTest, FileModeWithoutTemplatesFailsWithoutRunning)
{
    ScopedConfig config(Section("seek = 3\r\n"));
    zv::ThumbResult result;
    EXPECT_EQ(Run(input_, result), E_FAIL);
    // With no args and no argsfallback, the handler fails before starting anything, so no record
    // file exists.
    EXPECT_FALSE(PathExists(record_));
}

TEST_F(ExecHandlerTest, AnImageCountsWhateverTheExitCode)
{
    ScopedConfig config(Section("args = --exit 1 " + Common() + "\r\n"));
    zv::ThumbResult result;
    EXPECT_EQ(Run(input_, result), S_OK);
    EXPECT_NE(result.bitmap, nullptr);
    EXPECT_TRUE(config.LogHas("[tool] 終了: finished=1 exit=1 out="));
}

TEST_F(ExecHandlerTest, OutputThatIsNoImageFailsTheAttempt)
{
    // When the output file cannot be decoded, the attempt fails with E_FAIL and no bitmap.
    ScopedConfig config(Section("args = --junk 1 " + Common() + "\r\n"));
    zv::ThumbResult result;
    EXPECT_EQ(Run(input_, result), E_FAIL);
    EXPECT_EQ(result.bitmap, nullptr);
    EXPECT_TRUE(config.LogHas("[tool] 出力画像を読めません hr=0x"));
}

TEST_F(ExecHandlerTest, TimeOutEndsTheProgramAndItsChildrenAndLaterCandidatesStillRun)
{
    const std::wstring pids = dir_.File(L"pids.txt");
    // Long enough that the fallback run starts in time on a busy machine.
    ScopedConfig config(Section("timeoutms = 3000\r\nseek = 1\r\n"
                                "args = --grandchild \"" + U(pids) + "\" --sleep 600000 --seek {SEEK}\r\n"
                                "argsfallback = --seek {SEEK} " + Common() + "\r\n"));
    const ULONGLONG start = GetTickCount64();
    zv::ThumbResult result;
    EXPECT_EQ(Run(input_, result), S_OK);
    EXPECT_GE(GetTickCount64() - start, 3000u);
    EXPECT_TRUE(config.LogHas("タイムアウトのため中断しました: \"" + U(exe_) + "\" --grandchild"));

    const std::vector<std::string> lines = ReadLines(pids);
    ASSERT_EQ(lines.size(), 1u);
    unsigned long child = 0, grandchild = 0;
    ASSERT_EQ(sscanf(lines[0].c_str(), "%lu %lu", &child, &grandchild), 2);
    EXPECT_FALSE(ProcessIdAlive(child));
    EXPECT_FALSE(ProcessIdAlive(grandchild));
    EXPECT_EQ(CountProcessesNamed(FileNameOf(exe_)), 0);
}

TEST_F(ExecHandlerTest, ProgramThatEndsByItselfLeavesNoChildBehind)
{
    const std::wstring pids = dir_.File(L"pids.txt");
    ScopedConfig config(Section("args = --grandchild \"" + U(pids) + "\" " + Common() + "\r\n"));
    zv::ThumbResult result;
    EXPECT_EQ(Run(input_, result), S_OK);
    // The grandchild sleeps for minutes: only the end of the job can have ended it.
    const std::vector<std::string> lines = ReadLines(pids);
    ASSERT_EQ(lines.size(), 1u);
    unsigned long child = 0, grandchild = 0;
    ASSERT_EQ(sscanf(lines[0].c_str(), "%lu %lu", &child, &grandchild), 2);
    EXPECT_FALSE(ProcessIdAlive(grandchild));
    EXPECT_EQ(CountProcessesNamed(FileNameOf(exe_)), 0);
}

TEST_F(ExecHandlerTest, DeadlineTooCloseRunsNothing)
{
    ScopedConfig config(Section("args = " + Common() + "\r\n"));
    zv::ThumbResult result;
    // 400 ms left is below what LimitHandlerTimeout accepts, so the handler returns a time-out
    // without starting the program.
    EXPECT_EQ(Run(input_, result, GetTickCount64() + 400), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    EXPECT_FALSE(PathExists(record_));
}

TEST_F(ExecHandlerTest, StreamInputInFileModeGetsATemporaryCopy)
{
    ScopedConfig config(Section("args = --input \"{INPUT}\" " + Common() + "\r\n"));
    const std::string bytes(12345, 'x');
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<zv::InputSource> source = zv::InputSource::FromStream(stream);
    stream->Release();
    zv::ThumbRequest request;
    request.source = source.get();
    request.name = L"(stream)";
    request.ext = L".bin";
    request.cx = 256;
    ExecHandler handler(L"tool");
    zv::ThumbResult result;
    ASSERT_EQ(handler.Generate(request, result), S_OK);
    const std::vector<std::string> lines = ReadLines(record_);
    ASSERT_EQ(lines.size(), 1u);
    // "|input=12345" shows the program was given a file holding all 12345 bytes of the stream.
    EXPECT_NE(lines[0].find("|input=12345"), std::string::npos) << lines[0];
}

TEST_F(ExecHandlerTest, KeyFrameModeRunsOncePerKeyFrameAndLeavesNoTemporaryFile)
{
    TempDir temp;
    TempEnvRedirect redirect(temp.Path());
    // Key-frame mode hands {INPUT} as an extracted .h264 file with format h264. The amplitudes 3,
    // 9 and 5 give per-run scores, and none reaches 50, so the best is 9.
    ScopedConfig config(Section("input = KeyFrame\r\nmincontentscore = 50\r\n"
                                "args = --input \"{INPUT}\" --fmt {FORMAT} --amps 3,9,5 " + Common() + "\r\n"));
    zv::ThumbResult result;
    ASSERT_EQ(Run(kVideoDir + L"h264_8bit.mp4", result), S_OK);
    EXPECT_NEAR(zv::ContentScore(result), 9.0, 1.0);

    // 12, 30, 50 and 70 % of 2 s land on four different key frames.
    const std::vector<std::string> lines = ReadLines(record_);
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(".h264\" --fmt h264 "), std::string::npos) << line;
        // Neither "missing" nor "0" may appear, so every run found a non-empty extracted file.
        EXPECT_EQ(line.find("|input=missing"), std::string::npos) << line;
        EXPECT_EQ(line.find("|input=0"), std::string::npos) << line;
    }
    EXPECT_TRUE(temp.List().empty()) << "left behind: " << (temp.List().empty() ? "" : U(temp.List()[0]));
}

TEST_F(ExecHandlerTest, KeyFrameModeStopsAtTheFirstPictureThatReachesTheScore)
{
    // Run 1 scores 3 and run 2 scores 9, which reaches 8, so the search stops after two runs.
    ScopedConfig config(Section("input = keyframe\r\nmincontentscore = 8\r\n"
                                "args = --amps 3,9,5 " + Common() + "\r\n"));
    zv::ThumbResult result;
    ASSERT_EQ(Run(kVideoDir + L"h264_8bit.mp4", result), S_OK);
    EXPECT_NEAR(zv::ContentScore(result), 9.0, 1.0);
    EXPECT_EQ(ReadLines(record_).size(), 2u);
}

TEST_F(ExecHandlerTest, KeyFrameModeRunsOnceForPositionsOnOneKeyFrame)
{
    // 0%, 1%, 2% and 0.01 s all resolve to the same key frame, and only one run is made for it.
    ScopedConfig config(Section("input = keyframe\r\nseek = 0%, 1%, 2%, 0.01\r\nmincontentscore = 50\r\n"
                                "args = --input \"{INPUT}\" " + Common() + "\r\n"));
    zv::ThumbResult result;
    ASSERT_EQ(Run(kVideoDir + L"hevc_main.mkv", result), S_OK);
    EXPECT_EQ(ReadLines(record_).size(), 1u);
}

TEST_F(ExecHandlerTest, KeyFrameModeHandsAv1AsAnObuStream)
{
    ScopedConfig config(Section("input = keyframe\r\nseek = 0%\r\n"
                                "args = --input \"{INPUT}\" --fmt {FORMAT} " + Common() + "\r\n"));
    zv::ThumbResult result;
    ASSERT_EQ(Run(kVideoDir + L"av1.mkv", result, 0, L".mkv"), S_OK);
    const std::vector<std::string> lines = ReadLines(record_);
    ASSERT_EQ(lines.size(), 1u);
    // AV1 key frames are handed over as an ".obu" file with format obu.
    EXPECT_NE(lines[0].find(".obu\" --fmt obu "), std::string::npos) << lines[0];
}

TEST_F(ExecHandlerTest, KeyFrameModeEndsAtOnceOnInputThatIsNoVideo)
{
    ScopedConfig config(Section("input = keyframe\r\nargs = " + Common() + "\r\n"));
    zv::ThumbResult result;
    // Input that is not a video returns ERROR_NOT_SUPPORTED without running anything, and logs
    // that the request is passed on to the next handler.
    EXPECT_EQ(Run(input_, result), HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
    EXPECT_FALSE(PathExists(record_));
    EXPECT_TRUE(config.LogHas("[tool] この動画の形式からはキーフレームを取り出せません。次のハンドラへ回します。"));
}

TEST_F(ExecHandlerTest, KeyFrameModeWithoutArgsFails)
{
    ScopedConfig config(Section("input = keyframe\r\n"));
    zv::ThumbResult result;
    // Key-frame mode with no args template fails with E_FAIL.
    EXPECT_EQ(Run(kVideoDir + L"h264_8bit.mp4", result), E_FAIL);
}
