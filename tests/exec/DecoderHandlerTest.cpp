// The reader-program handlers over the scripted stand-in: the exact command line, the pipe
// protocol's outcomes, read replies, time-outs, and that no program outlives the call.
#include "StandinSupport.h"

#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "handlers/DecoderHandler.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"

#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zvtest;

namespace {

std::string U(const std::wstring& text) { return zv::WideToUtf8(text); }

// Results that Generate is expected to return: kNotSupported when the program exits with code 2,
// kBrokenPipe when the exchange ends early, and kTimeout when the watch stops the program or the
// deadline is too close to start it.
const HRESULT kNotSupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
const HRESULT kBrokenPipe = HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE);
const HRESULT kTimeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// Gives 16 zero-padded lower-case hex digits, so 255 becomes "00000000000000ff". This is the form
// the report's hash field is compared in.
std::string Hex(uint64_t v)
{
    char buffer[32];
    snprintf(buffer, sizeof(buffer), "%016llx", static_cast<unsigned long long>(v));
    return buffer;
}

// 64-bit FNV-1a: each byte is XORed in and then multiplied by the prime. An empty read therefore
// hashes to the starting value, which is what the tests expect for zero-byte replies.
uint64_t Fnv(const std::string& bytes)
{
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

// Bytes that differ from offset to offset, so a misplaced read shows in the hash.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    // i*131 repeats every 256 bytes, and the i/4099 term shifts it once every 4099 bytes. For
    // example, i=0 gives 0, i=1 gives 131 and i=2 gives 262&0xFF=6, so blocks that are 256 bytes
    // apart still differ.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    return bytes;
}

class DecoderHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // exe_ is the absolute path that Section writes as the exe key. ASSERT_FALSE ends SetUp at
        // once if the copy failed.
        exe_ = CopyProgram(dir_, L"zv_reader_standin.exe");
        ASSERT_FALSE(exe_.empty());
        script_ = dir_.File(L"script.txt");
        report_ = dir_.File(L"report.txt");
        SetEnvironmentVariableW(L"ZV_READER_SCRIPT", script_.c_str());
        SetEnvironmentVariableW(L"ZV_READER_REPORT", report_.c_str());
        // Every default run reads these 18 bytes, which is where "--size 18" comes from in the
        // expected command lines.
        input_ = dir_.Write(L"picture.tif", Pattern(18));
    }
    void TearDown() override
    {
        // A null value removes the variable, so later tests do not start against this test's
        // files.
        SetEnvironmentVariableW(L"ZV_READER_SCRIPT", nullptr);
        SetEnvironmentVariableW(L"ZV_READER_REPORT", nullptr);
        // Every program the handler started has ended by the time Generate returned.
        EXPECT_EQ(CountProcessesNamed(FileNameOf(exe_)), 0);
    }

    // The key lines that callers add must each end in "\r\n", as the exe line here does.
    std::string Section(const std::string& keys = "") const
    {
        return "[handler:decoder]\r\nexe = " + U(exe_) + "\r\n" + keys;
    }

    // The script is rewritten before each call, so every case in a loop gets its own behaviour.
    // When no source is passed, one is opened on input_, and own keeps it alive until Generate
    // returns. request.name differs from the input's file name, so the tests can tell which name
    // reaches the command line ("input.tif") and which reaches the log ("request-name.tif"). cx
    // becomes the "--max 256" argument.
    HRESULT Run(const std::string& script, zv::ThumbResult& result, const std::wstring& ext = L".tif",
                zv::InputSource* source = nullptr)
    {
        dir_.Write(L"script.txt", script);
        std::unique_ptr<zv::InputSource> own;
        if (!source) {
            own = zv::InputSource::FromFile(input_);
            source = own.get();
        }
        zv::ThumbRequest request;
        request.source = source;
        request.name = L"request-name.tif";
        request.ext = ext;
        request.cx = 256;
        zv::HandlerPtr handler = zv::MakeDecoderHandler();
        return handler->Generate(request, result);
    }

    // The report's lines that begin with the word.
    std::vector<std::string> Reported(const std::string& word) const
    {
        // rfind at position 0 is a prefix test on "word ". The prefix is cut off, so "read 5 10 ->
        // ..." gives "5 10 -> ...", and "readall" lines never match the word "read".
        std::vector<std::string> lines;
        for (const std::string& line : ReadLines(report_))
            if (line.rfind(word + " ", 0) == 0) lines.push_back(line.substr(word.size() + 1));
        return lines;
    }

    TempDir dir_;
    std::wstring exe_;
    std::wstring script_;
    std::wstring report_;
    std::wstring input_;
};

} // namespace

// The decoder and svg handlers are two instances with their own names and exe settings. Each
// ScopedConfig made later takes effect over the one before it, as the expectations below show.
TEST_F(DecoderHandlerTest, TheTwoInstancesAndWhereTheirProgramIsLookedFor)
{
    zv::HandlerPtr decoder = zv::MakeDecoderHandler();
    zv::HandlerPtr svg = zv::MakeSvgHandler();
    EXPECT_STREQ(decoder->Name(), L"decoder");
    EXPECT_STREQ(svg->Name(), L"svg");

    // Absolute paths are taken as they are; other names only beside the module.
    ScopedConfig absolute(Section());
    EXPECT_TRUE(decoder->IsAvailable());
    EXPECT_FALSE(svg->IsAvailable());  // no ZentroveSvg.exe beside the test binary
    // A relative exe name is looked up in the test binary's directory, and FindExe returns that
    // joined path.
    ScopedConfig besideModule("[handler:decoder]\r\nexe = zv_reader_standin.exe\r\n");
    EXPECT_EQ(static_cast<zv::DecoderHandler*>(decoder.get())->FindExe(),
              TestBinaryDir() + L"\\zv_reader_standin.exe");
    ScopedConfig missing("[handler:decoder]\r\nexe = C:\\nowhere\\ZentroveDecoder.exe\r\n");
    EXPECT_FALSE(decoder->IsAvailable());
    zv::ThumbResult result;
    // When the program is not found, Generate fails with E_FAIL before any script runs.
    EXPECT_EQ(Run("", result), E_FAIL);
}

TEST_F(DecoderHandlerTest, CommandLineDescribesTheRequestExactly)
{
    struct Case {
        const char* name;
        std::wstring ext;
        std::string keys;
        std::string arguments;
    };
    const std::string seek = " --seek \"12%, 30%, 50%, 70%\"";
    // Each case runs "exit 2" only to capture argv. The expected rules are: the name is always
    // "input" plus the extension; an empty or all non-ASCII extension becomes ".bin"; a long
    // extension keeps eleven letters; a negative mincontentscore becomes 0; in the seek list,
    // letters, quotes and "&" are dropped while digits, "%", commas and spaces stay, so `10s, 20%"
    // & x` becomes `10, 20%  `; and a seek list with no digits left falls back to the default
    // list.
    const Case cases[] = {
        {"plain", L".tif", "", " --zentrove-pipe 1 --size 18 --name input.tif --max 256 --min-score 6" + seek},
        {"no extension", L"", "", " --zentrove-pipe 1 --size 18 --name input.bin --max 256 --min-score 6" + seek},
        {"non-ASCII letters only", L".\u00e9\u3042", "", " --zentrove-pipe 1 --size 18 --name input.bin --max 256 --min-score 6" + seek},
        {"sixteen letters are cut to eleven", L".abcdefghijklmnop", "",
         " --zentrove-pipe 1 --size 18 --name input.abcdefghijk --max 256 --min-score 6" + seek},
        {"letters and quotes leave the seek list", L".tif", "seek = 10s, 20%\" & x\r\nmincontentscore = -3\r\n",
         " --zentrove-pipe 1 --size 18 --name input.tif --max 256 --min-score 0 --seek \"10, 20%  \""},
        {"a seek of letters only gives the default", L".tif", "seek = abc\r\nmincontentscore = 9\r\n",
         " --zentrove-pipe 1 --size 18 --name input.tif --max 256 --min-score 9" + seek},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedConfig config(Section(c.keys));
        // The report is deleted so that the single argv line checked below belongs to this case.
        DeleteFileW(report_.c_str());
        zv::ThumbResult result;
        EXPECT_EQ(Run("exit 2", result, c.ext), kNotSupported);
        const std::vector<std::string> argv = Reported("argv");
        ASSERT_EQ(argv.size(), 1u);
        EXPECT_EQ(argv[0], "\"" + U(exe_) + "\"" + c.arguments);
    }
}

TEST_F(DecoderHandlerTest, OutcomesOfTheExchange)
{
    struct Case {
        const char* name;
        std::string script;
        HRESULT expected;
        std::string logLine;
    };
    // Exit code 2 wins even when no hello came first. Any other end before a picture is E_FAIL or
    // kBrokenPipe. A picture that has arrived gives S_OK even with exit code 3.
    const Case cases[] = {
        {"silent exit 2 cannot read the input", "exit 2", kNotSupported, ""},
        {"silent exit 0 broke the pipe", "exit 0", kBrokenPipe, ""},
        {"first message is no hello", "bytes 58\nexit 0", E_FAIL,
         "[decoder] 部品の返事が想定と違います（古い版の部品かもしれません）"},
        {"no hello but exit 2", "bytes 58\nexit 2", kNotSupported, ""},
        {"protocol version 2", "hello 2 old reader\nexit 0", E_FAIL, "[decoder] やり取りの版が違います（2）: old reader"},
        {"unknown tag", "hello\nbytes 5A\nexit 0", E_FAIL, "[decoder] 知らない合図を受け取りました (0x5A)"},
        {"picture too wide", "hello\npicture 8193 1\nexit 0", E_FAIL, ""},
        {"picture without width", "hello\npicture 0 1\nexit 0", E_FAIL, ""},
        {"picture cut short", "hello\npartial 64 48 1000\nexit 0", kBrokenPipe, ""},
        {"crash after hello", "hello\ncrash", kBrokenPipe, ""},
        {"a picture with a log line", "hello 1 reader 9.1\nlog hello from the stand-in\npicture 64 48 30\nexit 3", S_OK,
         "[decoder] hello from the stand-in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedConfig config(Section("memorylimitmb = 4096\r\n"));
        zv::ThumbResult result;
        const HRESULT hr = Run(c.script, result);
        EXPECT_EQ(hr, c.expected) << std::hex << hr;
        // A bitmap is present exactly when the call succeeds.
        EXPECT_EQ(result.bitmap != nullptr, c.expected == S_OK);
        if (!c.logLine.empty()) EXPECT_TRUE(config.LogHas(c.logLine)) << config.LogText();
        // The summary line closes every exchange.
        EXPECT_TRUE(config.LogHas("/ 渡した量 0.0 MB（0 回）/ 終了コード")) << config.LogText();
        // Checked per case, because TearDown counts processes only once, after the whole loop.
        EXPECT_EQ(CountProcessesNamed(FileNameOf(exe_)), 0);
    }
}

TEST_F(DecoderHandlerTest, PictureBecomesTheResult)
{
    ScopedConfig config(Section());
    zv::ThumbResult result;
    ASSERT_EQ(Run("hello\npicture 64 48 30\nexit 0", result), S_OK);
    BITMAP bm{};
    // GetObjectW fills in the bitmap's real size. A negative height marks a top-down DIB, so only
    // its magnitude is compared with 48.
    ASSERT_NE(GetObjectW(result.bitmap, sizeof(bm), &bm), 0);
    EXPECT_EQ(bm.bmWidth, 64);
    EXPECT_EQ(bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight, 48);
    EXPECT_NEAR(zv::ContentScore(result), 30.0, 1.0);
    // The rows come top-down: the stand-in's top-left block is its dark one, the bottom-left its
    // light one, so a picture turned upside down fails here.
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // GetPixel reads through a DC, so the bitmap is selected into a memory DC. The previous object
    // is put back before DeleteDC, so the result's bitmap is not left selected in a deleted DC.
    HGDIOBJ previous = SelectObject(dc, result.bitmap);
    EXPECT_EQ(GetRValue(GetPixel(dc, 0, 0)), 98);
    EXPECT_EQ(GetRValue(GetPixel(dc, 0, 47)), 158);
    SelectObject(dc, previous);
    DeleteDC(dc);
    EXPECT_TRUE(config.LogHas("[decoder] standin 1.0 / 渡した量 0.0 MB（0 回）/ 終了コード 0 / "));
}

TEST_F(DecoderHandlerTest, ReadRepliesAreCutToTheInputAndTo8MiB)
{
    // 9 MiB + 7 = 9437191 bytes. The replies are expected as follows: a read at the end of the
    // input gives 0 bytes, a zero-length read gives 0, "5 10" gives 10, reads from 0 are cut to
    // 8388608, and the read from 8388608 gets the 1048583 bytes that remain. Those add up to
    // 9437201 bytes, logged as 9.0 MB, and empty replies still count toward the 5.
    const std::string bytes = Pattern(9 * 1048576 + 7);
    input_ = dir_.Write(L"big.tif", bytes);
    ScopedConfig config(Section());
    const std::string size = std::to_string(bytes.size());
    zv::ThumbResult result;
    ASSERT_EQ(Run("hello\nread " + size + " 10\nread 0 0\nread 5 10\nread 0 20971520\nread 8388608 20971520\n"
                  "picture 8 8\nexit 0",
                  result),
              S_OK);
    const std::vector<std::string> reads = Reported("read");
    ASSERT_EQ(reads.size(), 5u);
    EXPECT_EQ(reads[0], size + " 10 -> 0 " + Hex(Fnv("")));
    EXPECT_EQ(reads[1], "0 0 -> 0 " + Hex(Fnv("")));
    EXPECT_EQ(reads[2], "5 10 -> 10 " + Hex(Fnv(bytes.substr(5, 10))));
    EXPECT_EQ(reads[3], "0 20971520 -> 8388608 " + Hex(Fnv(bytes.substr(0, 8388608))));
    EXPECT_EQ(reads[4], "8388608 20971520 -> 1048583 " + Hex(Fnv(bytes.substr(8388608))));
    EXPECT_TRUE(config.LogHas("/ 渡した量 9.0 MB（5 回）/ 終了コード 0 / "));
}

TEST_F(DecoderHandlerTest, StreamInputIsServedWithoutACopy)
{
    const std::string bytes = Pattern(3 * 1048576 + 11);
    // The input is served from a memory IStream rather than a file.
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<zv::InputSource> source = zv::InputSource::FromStream(stream);
    // The test's own reference is dropped here, so the run below depends on the source keeping the
    // stream usable.
    stream->Release();
    ScopedConfig config(Section());
    zv::ThumbResult result;
    ASSERT_EQ(Run("hello\nreadall 1000000\npicture 16 16\nexit 0", result, L".tif", source.get()), S_OK);
    const std::vector<std::string> all = Reported("all");
    ASSERT_EQ(all.size(), 1u);
    // "readall" fetches the whole input in 1000000-byte requests. One size and one hash over all
    // 3145739 bytes show that every piece arrived in order.
    EXPECT_EQ(all[0], std::to_string(bytes.size()) + " " + Hex(Fnv(bytes)));
}

TEST_F(DecoderHandlerTest, ProgramThatNeverAnswersIsStoppedAtTheFloorTimeOut)
{
    // A 1 ms setting is raised to the 2000 ms floor that the log line names. The lower bound
    // allows for tick resolution, and the upper bound shows the wait is not much longer than the
    // floor.
    ScopedConfig config(Section("timeoutms = 1\r\n"));
    const ULONGLONG start = GetTickCount64();
    zv::ThumbResult result;
    EXPECT_EQ(Run("hang", result), kTimeout);
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_GE(elapsed, 1900u);
    EXPECT_LT(elapsed, 9000u);
    EXPECT_TRUE(config.LogHas("[decoder] 時間切れで止めました (2000 ms): request-name.tif"));
}

TEST_F(DecoderHandlerTest, ReplyTheProgramNeverReadsDoesNotBlockPastTheTimeOut)
{
    // 8 MiB is more than the pipe holds: the write blocks until the watch ends the program.
    input_ = dir_.Write(L"big.tif", Pattern(9 * 1048576));
    ScopedConfig config(Section("timeoutms = 2000\r\n"));
    const ULONGLONG start = GetTickCount64();
    zv::ThumbResult result;
    EXPECT_EQ(Run("hello\nrequest 0 8388608\nhang", result), kTimeout);
    EXPECT_LT(GetTickCount64() - start, 9000u);
}

TEST_F(DecoderHandlerTest, ChildHoldingThePipeEndsWithTheProgram)
{
    // Where the job's one-process limit does not hold (Wine does not enforce it), a program can
    // leave a child behind that inherited its output pipe; the exchange must not wait for it.
    ScopedConfig config(Section("timeoutms = 60000\r\n"));
    zv::ThumbResult result;
    HRESULT hr = S_OK;
    // Generate runs on another thread, so this thread can give up after 15 s instead of hanging.
    // hr is read only after the join.
    zv::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread call([&] {
        hr = Run("hello\nspawn\nexit 0", result);
        SetEvent(done.Get());
    });
    const bool returned = WaitForSingleObject(done.Get(), 15000) == WAIT_OBJECT_0;
    // If the call is still waiting, the child processes named in the report are ended, so that the
    // join below can return.
    if (!returned) {
        // Free the waiting call so that the test can end.
        for (const std::string& pid : Reported("spawned")) {
            zv::UniqueHandle child(OpenProcess(PROCESS_TERMINATE, FALSE, std::stoul(pid)));
            if (child) TerminateProcess(child.Get(), 1);
        }
    }
    call.join();
    EXPECT_TRUE(returned) << "the exchange waited for the program's child";
    // Saying hello and exiting 0 without a picture counts as a broken exchange.
    EXPECT_EQ(hr, kBrokenPipe);
    // The child did start (here the limit does not hold), so the case above was really met.
    EXPECT_EQ(Reported("spawned").size(), 1u);
}

TEST_F(DecoderHandlerTest, PictureThenHangStillCounts)
{
    ScopedConfig config(Section());
    zv::ThumbResult result;
    EXPECT_EQ(Run("hello\npicture 32 32\nhang", result), S_OK);
    EXPECT_NE(result.bitmap, nullptr);
    // 259 is STILL_ACTIVE, so the exit code was read while the hanging program still ran, and the
    // picture already received was still kept.
    EXPECT_TRUE(config.LogHas("/ 終了コード 259 / "));
}

TEST_F(DecoderHandlerTest, RequestsThatCannotRun)
{
    ScopedConfig config(Section());
    zv::HandlerPtr handler = zv::MakeDecoderHandler();
    zv::ThumbRequest request;
    request.cx = 256;
    zv::ThumbResult result;
    // A request with no source is rejected with E_UNEXPECTED.
    EXPECT_EQ(handler->Generate(request, result), E_UNEXPECTED);

    const std::wstring empty = dir_.Write(L"empty.tif", std::string());
    std::unique_ptr<zv::InputSource> source = zv::InputSource::FromFile(empty);
    request.source = source.get();
    // A zero-byte file fails with E_FAIL.
    EXPECT_EQ(handler->Generate(request, result), E_FAIL);

    std::unique_ptr<zv::InputSource> real = zv::InputSource::FromFile(input_);
    request.source = real.get();
    // 300 ms left is below the 2000 ms floor, so the program is never started, and no report file
    // appears.
    request.deadline = GetTickCount64() + 300;
    EXPECT_EQ(handler->Generate(request, result), kTimeout);
    EXPECT_FALSE(PathExists(report_));
}
