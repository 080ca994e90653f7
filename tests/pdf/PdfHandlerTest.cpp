// The pdf handler against a stand-in of the platform PDF component: its outcomes, time limits,
// worker thread and temporary files. The real component is missing under Wine; one test shows
// that the handler finds that out before it calls anything that would end the process.
#include "FakeWinRtPdf.h"
#include "ImageFixtures.h"

#include "engine/Holders.h"
#include "engine/InputSource.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "handlers/PdfHandler.h"
#include "shell/lib/ModuleRefCount.h"
#include "support/FakeStream.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"
#include "support/TempEnvRedirect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using namespace zvtest;

namespace {

const HRESULT kTimeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
const std::wstring kOnePagePdf = std::wstring(ZV_TEST_DATA_DIR) + L"/pdf/onepage.pdf";

std::string Hr(HRESULT hr)
{
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Waits until every worker has given its share of the module count back.
bool WaitForModuleCount(LONG expected, DWORD limitMs)
{
    // Polls every 10 ms against an absolute tick-count end, so a worker that never gives its share
    // back makes the caller fail after limitMs instead of hanging the test run.
    const ULONGLONG end = GetTickCount64() + limitMs;
    while (zv::ModuleRefCount != expected) {
        if (GetTickCount64() >= end) return false;
        Sleep(10);
    }
    return true;
}

class PdfHandlerTest : public ::testing::Test {
protected:
    // The default settings give timeoutms = 1000, which the timing checks below build on (for
    // example 1000 ms after the load, and 1000 + 3000 ms for a blocked worker). A derived fixture
    // that passes its own settings does not get this line.
    explicit PdfHandlerTest(const std::string& settings = "[handler:pdf]\r\ntimeoutms = 1000\r\n")
        : config(settings), redirect(temps.Path())
    {
        // The sample goes into its own directory, not into temps, so every file found later in
        // temps was left there by the handler.
        input = files.Write(L"document.pdf", ReadAllBytes(kOnePagePdf));
        // Snapshot taken before any worker runs; a test compares the module count against it to
        // see that every worker it started has given its share back.
        baseCount = zv::ModuleRefCount;
    }

    // Name and extension are fixed, so only the source, the size and the deadline vary between
    // tests; deadline 0 means no deadline.
    HRESULT Run(zv::InputSource* source, uint32_t cx, zv::ThumbResult& result, uint64_t deadline = 0)
    {
        zv::ThumbRequest request;
        request.source = source;
        request.name = L"document.pdf";
        request.ext = L".pdf";
        request.cx = cx;
        request.deadline = deadline;
        return handler.Generate(request, result);
    }

    HRESULT RunFile(uint32_t cx, zv::ThumbResult& result, uint64_t deadline = 0)
    {
        auto source = zv::InputSource::FromFile(input);
        return Run(source.get(), cx, result, deadline);
    }

    // Only the handler's own output files match this pattern, so an empty list shows that every
    // rendered page file was deleted.
    std::vector<std::wstring> RenderedLeft() const { return temps.List(L"zentrove_pdf*"); }

    ScopedConfig config;
    TempDir files;
    TempDir temps;
    TempEnvRedirect redirect;
    std::wstring input;
    LONG baseCount = 0;
    zv::PdfHandler handler;
};

TEST_F(PdfHandlerTest, IsThePdfHandlerAndAvailableWhenTheEntryPointsAreThere)
{
    // The fake installs a full entry-point table for this scope, so availability here depends only
    // on the configuration.
    FakePdfPlatform fake;
    EXPECT_STREQ(handler.Name(), L"pdf");
    EXPECT_STREQ(zv::MakePdfHandler()->Name(), L"pdf");
    EXPECT_TRUE(handler.IsAvailable());
}

TEST_F(PdfHandlerTest, MissingEntryPointMakesItUnavailableAndTheWorkerFailsWithNoInterface)
{
    FakePdfPlatform fake;
    zv::WinRtPdfEntryPoints partial = FakePdfEntryPoints();
    // A copy of the fake table with one entry point cleared replaces the fake's table; the fake's
    // destructor still puts back the table that was there before it. The worker must fail before
    // it calls any factory or creates any file.
    partial.createRandomAccessStreamOnFile = nullptr;
    zv::SetWinRtPdfEntryPointsForTests(&partial);
    EXPECT_FALSE(handler.IsAvailable());
    EXPECT_FALSE(zv::LoadWinRtPdf());

    zv::ThumbResult result;
    EXPECT_EQ(RunFile(64, result), E_NOINTERFACE);
    EXPECT_EQ(fake.factoryCalls, 0);
    EXPECT_TRUE(RenderedLeft().empty());
}

class PdfHandlerDisabledTest : public PdfHandlerTest {
protected:
    // The fake stays installed in this test, so the configuration alone makes the handler
    // unavailable.
    PdfHandlerDisabledTest() : PdfHandlerTest("[handler:pdf]\r\nenabled = false\r\n") {}
};

TEST_F(PdfHandlerDisabledTest, EnabledFalseMakesItUnavailable)
{
    FakePdfPlatform fake;
    EXPECT_FALSE(handler.IsAvailable());
}

// The page is rendered at a destination size that already fits the request, never enlarged.
struct RenderCase {
    const char* name;
    // Page size as the component reports it; cx is the requested edge; width and height are the
    // expected destination.
    zv::winrt::Size page;
    uint32_t cx;
    uint32_t width;
    uint32_t height;
};

TEST_F(PdfHandlerTest, RendersTheFirstPageAtASizeThatFitsTheRequest)
{
    // The longer side becomes cx unless the page is smaller, and the other side is scaled and
    // rounded to the nearest whole pixel: 200x100 at 64 gives 64 and 100*64/200 = 32; 1000x19200
    // at 256 gives 1000*256/19200 = 13.3, so 13; 50.4x80.6 stays unscaled and rounds to 50x81.
    const RenderCase cases[] = {
        {"landscape page", {200.0f, 100.0f}, 64, 64, 32},
        {"poster page (14400 pt)", {19200.0f, 19200.0f}, 256, 256, 256},
        {"tall poster page", {1000.0f, 19200.0f}, 256, 13, 256},
        {"page smaller than the request", {50.4f, 80.6f}, 256, 50, 81},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakePdfScript script;
        script.pageSize = c.page;
        // Each case gets a new fake, so its counters and recordings start empty, and a cleared
        // log, so LogHas sees only this case's lines.
        FakePdfPlatform fake(script);
        config.ClearLog();

        zv::ThumbResult result;
        ASSERT_EQ(RunFile(c.cx, result), S_OK);
        EXPECT_EQ(fake.DestinationWidth(), c.width);
        EXPECT_EQ(fake.DestinationHeight(), c.height);
        EXPECT_EQ(fake.defaultRenders, 0);
        const DibInfo dib = Describe(result.bitmap);
        ASSERT_TRUE(dib.ok);
        EXPECT_EQ(dib.width, static_cast<long>(c.width));
        EXPECT_EQ(dib.height, static_cast<long>(c.height));
        // The bitmap is decoded from the PNG that the fake wrote, so its size must equal the
        // destination the fake was given.
        EXPECT_EQ(PixelAt(dib, 0, 0).r, 240);

        // The input opened for reading, the output (a temporary PNG) for reading and writing.
        const std::vector<StreamOpen> opens = fake.StreamOpens();
        ASSERT_EQ(opens.size(), 2u);
        EXPECT_EQ(opens[0].path, input);
        EXPECT_EQ(opens[0].mode, 0u);
        EXPECT_EQ(opens[1].mode, 1u);
        EXPECT_EQ(opens[1].path.rfind(temps.Path(), 0), 0u);
        EXPECT_EQ(zv::ExtensionLower(opens[1].path), L".png");

        // Closed in the reverse order of opening, with the output stream first and the input
        // stream last.
        EXPECT_EQ(fake.Closes(),
                  (std::vector<std::string>{"output stream", "page", "document", "input stream"}));
        // Every string the handler creates is deleted again.
        EXPECT_EQ(fake.stringsCreated, 2);
        EXPECT_EQ(fake.stringsDeleted, 2);
        EXPECT_TRUE(config.LogHas("PDF: 1 ページ"));
        EXPECT_TRUE(RenderedLeft().empty());
        // The worker has ended and given back its share of the module count.
        EXPECT_EQ(zv::ModuleRefCount, baseCount);
    }
}

TEST_F(PdfHandlerTest, StreamInputIsRenderedFromATemporaryCopy)
{
    FakePdfPlatform fake;
    const std::vector<uint8_t> bytes = ReadAllBytes(kOnePagePdf);
    FakeStream* stream = FakeStream::Create(bytes);
    {
        auto source = zv::InputSource::FromStream(stream);
        zv::ThumbResult result;
        // A stream source has no path, so the handler copies the stream into a temporary file and
        // opens that file; the first open is therefore the copy, with the stream's bytes.
        ASSERT_EQ(Run(source.get(), 64, result), S_OK);
        const std::vector<StreamOpen> opens = fake.StreamOpens();
        ASSERT_FALSE(opens.empty());
        EXPECT_NE(opens[0].path, input);
        EXPECT_EQ(ReadAllBytes(opens[0].path), bytes);
    }
    stream->Release();
    // Nothing at all is left in temps once the source is gone, including the copy.
    EXPECT_TRUE(temps.List().empty());
}

class PdfHandlerSpillLimitTest : public PdfHandlerTest {
protected:
    PdfHandlerSpillLimitTest() : PdfHandlerTest("[general]\r\nmaxspillmb = 1\r\n") {}
};

TEST_F(PdfHandlerSpillLimitTest, StreamAboveTheCopyLimitFailsWithTheInputLine)
{
    FakePdfPlatform fake;
    // 1048577 is 1024*1024 + 1 bytes, one byte more than one binary megabyte.
    FakeStream* stream = FakeStream::Create(std::vector<uint8_t>(1048577, 'x'));
    {
        auto source = zv::InputSource::FromStream(stream);
        zv::ThumbResult result;
        EXPECT_EQ(Run(source.get(), 64, result), E_FAIL);
    }
    stream->Release();
    EXPECT_TRUE(config.LogHas("PDF: 入力ファイルを用意できません hr=0x80004005"));
    // The copy fails before the component is touched.
    EXPECT_EQ(fake.factoryCalls, 0);
    EXPECT_TRUE(temps.List().empty());
}

// Each failure of the component is the handler's outcome, with its log line, and leaves no file.
struct FailureCase {
    const char* name;
    FakePdfScript script;
    HRESULT expected;
    // Cases with null skip the log check.
    const char* logLine;  // may be null
    // Objects close in the order shown; the list grows with how far the handler got before the
    // failure.
    std::vector<std::string> closes;
    size_t streamsOpened;
};

// The case lambdas capture nothing, so they convert to this function pointer; each lambda changes
// one default field.
FakePdfScript Script(void (*change)(FakePdfScript&))
{
    FakePdfScript s;
    change(s);
    return s;
}

TEST_F(PdfHandlerTest, FailuresOfTheComponentAreTheOutcome)
{
    // Factory failures open nothing. A refused input stream records one open and closes nothing.
    // Load failures close only the input stream. Page failures also close the document. Once the
    // output stream is open (two opens), all four objects close. A cancel with no error code
    // becomes E_FAIL, a factory call that succeeds without a factory becomes E_NOINTERFACE, and a
    // throw inside the worker becomes E_UNEXPECTED.
    const std::vector<FailureCase> cases = {
        // Where the component is missing (as under Wine) no stream may be opened before the
        // factory lookup has failed: shcore's stub there ends the process.
        {"factory missing",
         Script([](FakePdfScript& s) { s.documentFactoryHr = REGDB_E_CLASSNOTREG; }), REGDB_E_CLASSNOTREG,
         "PDF: PdfDocumentStatics を取得できません hr=0x80040154", {}, 0},
        {"factory call succeeds without a factory",
         Script([](FakePdfScript& s) { s.documentFactoryNull = true; }), E_NOINTERFACE,
         "PDF: PdfDocumentStatics を取得できません hr=0x00000000", {}, 0},
        {"input stream refused", Script([](FakePdfScript& s) { s.inputStreamHr = E_ACCESSDENIED; }),
         E_ACCESSDENIED, "PDF: 入力ストリームを作れません hr=0x80070005", {}, 1},
        {"document not loadable",
         Script([](FakePdfScript& s) { s.loadEnd = AsyncEnd::Fail; s.loadError = HRESULT_FROM_WIN32(ERROR_INVALID_DATA); }),
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA), "PDF: 読み込みに失敗 hr=0x8007000D", {"input stream"}, 1},
        {"load canceled without an error code",
         Script([](FakePdfScript& s) { s.loadEnd = AsyncEnd::CancelNoCode; }), E_FAIL,
         "PDF: 読み込みに失敗 hr=0x80004005", {"input stream"}, 1},
        {"no pages", Script([](FakePdfScript& s) { s.pageCount = 0; }), E_FAIL, "PDF: 0 ページ",
         {"document", "input stream"}, 1},
        {"first page refused", Script([](FakePdfScript& s) { s.getPageHr = E_OUTOFMEMORY; }),
         E_OUTOFMEMORY, "PDF: 1 ページ", {"document", "input stream"}, 1},
        {"exception inside the worker", Script([](FakePdfScript& s) { s.getPageThrows = true; }),
         E_UNEXPECTED, nullptr, {"document", "input stream"}, 1},
        {"page size unusable", Script([](FakePdfScript& s) { s.pageSize = {0.0f, 100.0f}; }), E_FAIL,
         nullptr, {"page", "document", "input stream"}, 1},
        {"render fails",
         Script([](FakePdfScript& s) { s.renderEnd = AsyncEnd::Fail; s.renderError = WINCODEC_ERR_BADIMAGE; }),
         WINCODEC_ERR_BADIMAGE, nullptr, {"output stream", "page", "document", "input stream"}, 2},
        {"render writes nothing", Script([](FakePdfScript& s) { s.renderOutput = RenderOutput::Nothing; }),
         E_FAIL, nullptr, {"output stream", "page", "document", "input stream"}, 2},
        {"render writes no picture",
         Script([](FakePdfScript& s) { s.renderOutput = RenderOutput::Garbage; }),
         WINCODEC_ERR_COMPONENTNOTFOUND, nullptr, {"output stream", "page", "document", "input stream"}, 2},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakePdfPlatform fake(c.script);
        config.ClearLog();
        zv::ThumbResult result;
        const HRESULT hr = RunFile(64, result);
        // On a mismatch the result is printed in the same 0x%08lX form as the log lines.
        EXPECT_EQ(hr, c.expected) << Hr(hr);
        EXPECT_EQ(result.bitmap, nullptr);
        if (c.logLine) {
            EXPECT_TRUE(config.LogHas(c.logLine)) << config.LogText();
        }
        EXPECT_EQ(fake.Closes(), c.closes);
        EXPECT_EQ(fake.StreamOpens().size(), c.streamsOpened);
        // Whatever the failure, every string that was created has been deleted.
        EXPECT_EQ(fake.stringsCreated, fake.stringsDeleted);
        EXPECT_TRUE(RenderedLeft().empty());
    }
}

TEST_F(PdfHandlerTest, UnderWineThePlatformPathFailsWithTheMissingFactory)
{
    if (!RunningUnderWine()) GTEST_SKIP() << "the platform component exists here";
    // Passing null leaves no fake table installed, so the handler reaches the platform entry
    // points themselves.
    zv::SetWinRtPdfEntryPointsForTests(nullptr);
    ASSERT_TRUE(handler.IsAvailable());
    zv::ThumbResult result;
    EXPECT_EQ(RunFile(64, result), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(config.LogHas("PDF: PdfDocumentStatics を取得できません hr=0x80040154"));
    EXPECT_TRUE(RenderedLeft().empty());
}

// A load that never completes is cancelled when the worker's time-out ends.
struct CancelCase {
    const char* name;
    std::string settings;
    uint64_t deadlineInMs;  // 0: no deadline
    // Expected time in ms from the call to the cancel.
    uint64_t expectedMs;
};

TEST(PdfHandlerTimeLimits, NeverCompletingLoadIsCancelledAtItsEndTime)
{
    // A configured 500 is raised to the 1000 ms floor; a configured 15000 is cut to the 1600 ms
    // left before the deadline.
    const CancelCase cases[] = {
        {"time-out below the floor", "timeoutms = 500", 0, 1000},
        {"time-out cut to the time left", "timeoutms = 15000", 1600, 1600},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain test without the fixture, so each case builds its own configuration and input.
        ScopedConfig config("[handler:pdf]\r\n" + c.settings + "\r\n");
        TempDir files;
        const std::wstring input = files.Write(L"document.pdf", ReadAllBytes(kOnePagePdf));
        FakePdfPlatform fake(Script([](FakePdfScript& s) { s.loadEnd = AsyncEnd::Never; }));
        auto source = zv::InputSource::FromFile(input);
        zv::ThumbRequest request;
        request.source = source.get();
        request.name = input;
        request.ext = L".pdf";
        request.cx = 64;
        const uint64_t start = GetTickCount64();
        // With no deadline the request keeps deadline 0.
        if (c.deadlineInMs) request.deadline = start + c.deadlineInMs;
        zv::PdfHandler handler;
        zv::ThumbResult result;
        EXPECT_EQ(handler.Generate(request, result), kTimeout);
        // A nonzero tick proves that the stuck load was actually cancelled, not only left behind.
        ASSERT_NE(fake.cancelTick.load(), 0u);
        // Counted from the call: the worker's time starts there, so a slow thread start can
        // only make the cancel later. Slack for the tick count's granularity below.
        const uint64_t cancelledAfter = fake.cancelTick - start;
        // At most 20 ms early, to allow for the tick granularity, and at most 1000 ms late.
        EXPECT_GE(cancelledAfter + 20, c.expectedMs);
        EXPECT_LT(cancelledAfter, c.expectedMs + 1000);
        EXPECT_TRUE(config.LogHas("PDF: 読み込みに失敗 hr=0x800705B4"));
    }
}

// The render gets the whole time-out again, however long the load took of its own.
TEST_F(PdfHandlerTest, RenderWaitGetsTheFullTimeOutAfterTheLoad)
{
    FakePdfScript script;
    // The load ends after 700 ms and the render never ends, so the cancel should come at 700 +
    // 1000 = 1700 ms or later.
    script.loadDelayMs = 700;
    script.renderEnd = AsyncEnd::Never;
    FakePdfPlatform fake(script);
    const uint64_t start = GetTickCount64();
    zv::ThumbResult result;
    EXPECT_EQ(RunFile(64, result), kTimeout);
    ASSERT_NE(fake.cancelTick.load(), 0u);
    // timeoutms 1000: cancelled 1000 ms after the load ended, not 1000 ms after the start.
    const uint64_t cancelledAfter = fake.cancelTick - start;
    EXPECT_GE(cancelledAfter + 20, 1700u);
    EXPECT_LT(cancelledAfter, 4000u);
    // The load itself succeeded; only the render timed out.
    EXPECT_FALSE(config.LogHas("PDF: 読み込みに失敗"));
    EXPECT_TRUE(RenderedLeft().empty());
}

TEST_F(PdfHandlerTest, LessThan500MsLeftFailsAtOnceWithoutCopyingTheStream)
{
    FakePdfPlatform fake;
    FakeStream* stream = FakeStream::Create(ReadAllBytes(kOnePagePdf));
    // 400 ms is below the 500 ms minimum. For 0 the deadline is set one tick in the past, because
    // a deadline of 0 would mean no deadline at all.
    for (uint64_t left : {400ull, 0ull}) {
        auto source = zv::InputSource::FromStream(stream);
        // The stream is shared by both rounds, so reads are counted from the start of each round.
        const unsigned readsBefore = stream->ReadCalls();
        zv::ThumbResult result;
        const uint64_t deadline = left ? GetTickCount64() + left : GetTickCount64() - 1;
        EXPECT_EQ(Run(source.get(), 64, result, deadline), kTimeout);
        // No reads means the stream copy was never started.
        EXPECT_EQ(stream->ReadCalls(), readsBefore);
        EXPECT_TRUE(temps.List().empty());
    }
    stream->Release();
    EXPECT_EQ(fake.factoryCalls, 0);
    EXPECT_EQ(zv::ModuleRefCount, baseCount);
}

struct TimeoutCase {
    const char* name;
    uint32_t configured;
    uint64_t left;  // ms before the deadline; 0: no deadline
    HRESULT hr;
    uint32_t timeout;
};

TEST(PdfHandlerTimeLimits, WorkerTimeOutIsRaisedToItsFloorAndCutToTheTimeLeftAndItsCap)
{
    // The setting is raised to the 1000 floor and cut to the 60000 cap; 0xFFFFFFFF lands on the
    // cap. Time left then cuts it further, even below the floor (700 stays 700), down to 500; with
    // 499 left the call fails with kTimeout.
    const TimeoutCase cases[] = {
        {"default", 15000, 0, S_OK, 15000},
        {"below the floor", 500, 0, S_OK, 1000},
        {"above the cap", 90000, 0, S_OK, 60000},
        {"negative setting", 0xFFFFFFFFu, 0, S_OK, 60000},
        {"700 ms left", 15000, 700, S_OK, 700},
        {"500 ms left", 15000, 500, S_OK, 500},
        {"499 ms left", 15000, 499, kTimeout, 0},
        {"plenty left", 2000, 100000, S_OK, 2000},
    };
    // The current time is passed in, so these cases do not depend on the clock.
    const uint64_t now = 1000000;
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t timeout = 0;
        EXPECT_EQ(zv::PdfTimeout(c.configured, c.left ? now + c.left : 0, now, timeout), c.hr);
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(timeout, c.timeout);
        }
    }
    uint32_t timeout = 0;
    // A deadline equal to now, or already past, counts as no time left, not as no deadline.
    EXPECT_EQ(zv::PdfTimeout(15000, now, now, timeout), kTimeout);
    EXPECT_EQ(zv::PdfTimeout(15000, now - 1, now, timeout), kTimeout);
}

TEST(PdfHandlerTimeLimits, RenderSizeRefusesPagesWithoutAUsableSize)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const zv::winrt::Size bad[] = {{0, 100}, {100, 0}, {-5, 100}, {nan, 100}, {100, inf}};
    for (const zv::winrt::Size& size : bad) {
        uint32_t w = 7, h = 7;
        // Zero, negative, NaN and infinite sides are all refused.
        EXPECT_FALSE(zv::PdfRenderSize(size, 256, w, h)) << size.Width << " x " << size.Height;
    }
    uint32_t w = 0, h = 0;
    // The extreme ratio scales the short side far below one pixel, and it is kept at 1.
    ASSERT_TRUE(zv::PdfRenderSize({3e30f, 1.0f}, 256, w, h));
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(h, 1u);
}

// A worker stuck in the component is given up after its time-out plus 3000 ms. It keeps the
// library loaded until it ends, and the page it writes late is deleted by the worker itself.
TEST_F(PdfHandlerTest, BlockedWorkerIsAbandonedKeepsTheModuleAndRemovesItsLatePage)
{
    // Manual-reset event, created unsignalled, so the render stays blocked until the test sets it.
    zv::UniqueHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(gate);
    FakePdfScript script;
    script.renderGate = gate.Get();
    FakePdfPlatform fake(script);

    const uint64_t start = GetTickCount64();
    zv::ThumbResult result;
    EXPECT_EQ(RunFile(64, result), kTimeout);
    const uint64_t elapsed = GetTickCount64() - start;
    // Expected at 1000 ms timeoutms plus 3000 ms before the worker is given up.
    EXPECT_GE(elapsed + 20, 4000u);
    EXPECT_LT(elapsed, 6000u);
    EXPECT_EQ(result.bitmap, nullptr);
    EXPECT_TRUE(config.LogHas("PDF: レンダリングがタイムアウトしました: document.pdf"));
    EXPECT_EQ(fake.renderEntered, 1);
    // The abandoned worker still holds its share of the module count.
    EXPECT_EQ(zv::ModuleRefCount, baseCount + 1);
    EXPECT_TRUE(RenderedLeft().empty());

    // The worker goes on: it writes the page into a file nobody waits for any more.
    SetEvent(gate.Get());
    ASSERT_TRUE(WaitForModuleCount(baseCount, 10000));
    EXPECT_EQ(fake.renderWrites, 1);
    EXPECT_TRUE(RenderedLeft().empty());
    EXPECT_EQ(fake.Closes(),
              (std::vector<std::string>{"output stream", "page", "document", "input stream"}));
}

} // namespace
