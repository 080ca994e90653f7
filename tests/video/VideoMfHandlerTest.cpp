// The video-mf handler around its frame loop: settings parsing, media type reading, the codec
// gate on real fixtures, and the worker with its time-out, abandonment and stream hand-over.
// The source reader is the scripted fake; threads, waits, the interface table and Media
// Foundation's start and shutdown are real.
#include "video/FakeSourceReader.h"
#include "video/VideoTestSupport.h"

#include "engine/Holders.h"
#include "engine/InputSource.h"
#include "engine/StringUtil.h"
#include "handlers/CutOffStream.h"
#include "handlers/VideoMfHandler.h"
#include "keyframe/KeyFrameTypes.h"
#include "shell/lib/ModuleRefCount.h"
#include "support/FakeStream.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"

#include <mfapi.h>
#include <mfidl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zvtest;

namespace {

// Comparing with 0 and swapping in 0 never changes the counter, so these calls read it atomically
// while a worker thread may still be updating it.
LONG Abandoned() { return InterlockedCompareExchange(&zv::AbandonedMfWorkers, 0, 0); }
LONG ModuleCount() { return InterlockedCompareExchange(&zv::ModuleRefCount, 0, 0); }

struct SeekCase {
    const wchar_t* text;
    std::vector<int32_t> expected;
};

// Entries are kept only when they are 0 to 95 inclusive, and order is preserved. Letters read as
// 0, "7x" reads as 7 and "+3" as 3. 96, -1, 200 and -5 are dropped. When nothing survives, the
// result is {12}.
TEST(ParseSeekPercents, KeepsIntegersFrom0To95InOrder)
{
    const SeekCase cases[] = {
        {L"12, 30, 50, 70", {12, 30, 50, 70}},
        {L"abc, 200, -5", {0}},        // letters read as 0, the others out of range
        {L"", {12}},
        {L" , ,", {12}},
        {L"96, -1", {12}},
        {L"95,0, 7x, +3", {95, 0, 7, 3}},
        {L"70, 12", {70, 12}},          // order is the user's
    };
    for (const SeekCase& c : cases) EXPECT_EQ(zv::ParseSeekPercents(c.text), c.expected) << zv::WideToUtf8(c.text);
}

// The guard is a member, so MFStartup in its lite form runs before SetUp. SetUp only checks the
// returned HRESULT and stops the test if startup failed.
class MediaFoundation : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_HRESULT_SUCCEEDED(startup_.Result()); }
    zv::MfStartupGuard startup_{MFStartup(MF_VERSION, MFSTARTUP_LITE)};
};

using ReadVideoTypeTest = MediaFoundation;

// With only MF_MT_FRAME_SIZE set, the stride comes from the width (1920 x 4 = 7680). The 180
// rotation preset in f survives, but the preset 5:3 aspect is reset to 1:1.
TEST_F(ReadVideoTypeTest, FillsSizeStrideRotationAndAspect)
{
    zv::ComPtr<IMFMediaType> type;
    ASSERT_HRESULT_SUCCEEDED(MFCreateMediaType(type.Put()));
    type->SetUINT64(MF_MT_FRAME_SIZE, (UINT64(1920) << 32) | 1080);

    // Nothing but the size: stride from the width, rotation kept, square pixels.
    zv::MfFrameFormat f;
    f.rotation = 180;
    f.aspectNum = 5;
    f.aspectDen = 3;
    ASSERT_HRESULT_SUCCEEDED(zv::ReadVideoType(type.Get(), f));
    EXPECT_EQ(f.width, 1920u);
    EXPECT_EQ(f.height, 1080u);
    EXPECT_EQ(f.stride, 7680);
    EXPECT_EQ(f.rotation, 180u);
    EXPECT_EQ(f.aspectNum, 1u);
    EXPECT_EQ(f.aspectDen, 1u);

    // The attribute holds the stride's two's-complement bit pattern, and ReadVideoType must read
    // it back as the signed value -7680.
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-7680));
    type->SetUINT32(MF_MT_VIDEO_ROTATION, 90);
    // MF_MT_PIXEL_ASPECT_RATIO packs the numerator into the high 32 bits and the denominator into
    // the low 32.
    type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, (UINT64(32) << 32) | 27);
    ASSERT_HRESULT_SUCCEEDED(zv::ReadVideoType(type.Get(), f));
    EXPECT_EQ(f.stride, -7680);
    EXPECT_EQ(f.rotation, 90u);
    EXPECT_EQ(f.aspectNum, 32u);
    EXPECT_EQ(f.aspectDen, 27u);

    // An angle that is no quarter turn leaves the rotation alone; a 0 in the aspect gives 1:1.
    type->SetUINT32(MF_MT_VIDEO_ROTATION, 45);
    type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, (UINT64(0) << 32) | 27);
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, 0);
    ASSERT_HRESULT_SUCCEEDED(zv::ReadVideoType(type.Get(), f));
    EXPECT_EQ(f.rotation, 90u);
    EXPECT_EQ(f.aspectNum, 1u);
    EXPECT_EQ(f.aspectDen, 1u);
    EXPECT_EQ(f.stride, 7680);
}

// Every H.264 refusal must carry this one reason text, whatever the profile, depth or chroma that
// caused it.
const wchar_t kH264Reason[] = L"H.264 の 10bit / 4:2:2 / 4:4:4 は Windows の標準デコーダが扱えない";

struct GateCase {
    zv::VideoCodec codec;
    int32_t profile;
    int32_t bitDepth;
    int32_t chroma;
    bool refused;
};

// Profile 100 or 66 at 8-bit 4:2:0 passes. A chroma of 0 or no data at all also passes. A bit
// depth of 10, or a chroma of 444, 422 or 400, is refused. Profiles 44, 110, 122 and 244 are
// refused even at 8-bit 4:2:0. An unrecognised codec is never refused.
TEST(VideoGate, RefusesH264ThatTheStandardDecoderCannotTake)
{
    using zv::VideoCodec;
    const GateCase cases[] = {
        {VideoCodec::H264, 100, 8, 420, false},
        {VideoCodec::H264, 66, 8, 420, false},
        {VideoCodec::H264, -1, 0, 0, false},      // nothing recorded: let the decoder try
        {VideoCodec::H264, 100, 8, 0, false},
        {VideoCodec::H264, 100, 10, 420, true},
        {VideoCodec::H264, 100, 8, 444, true},
        {VideoCodec::H264, 100, 8, 422, true},
        {VideoCodec::H264, 100, 8, 400, true},
        {VideoCodec::H264, 44, 8, 420, true},
        {VideoCodec::H264, 110, 8, 420, true},
        {VideoCodec::H264, 122, 8, 420, true},
        {VideoCodec::H264, 244, 8, 420, true},
        {VideoCodec::None, 244, 12, 444, false},  // not recognised: no gate
    };
    for (const GateCase& c : cases) {
        zv::VideoInfo info;
        info.codec = c.codec;
        info.profile = c.profile;
        info.bitDepth = c.bitDepth;
        info.chroma = c.chroma;
        const wchar_t* reason = zv::VideoGateRefusal(info);
        EXPECT_EQ(reason != nullptr, c.refused) << "profile " << c.profile << " depth " << c.bitDepth << " chroma " << c.chroma;
        // Only H.264 refusals have their text compared. The None case must not be refused at all.
        if (reason && c.codec == VideoCodec::H264) EXPECT_STREQ(reason, kH264Reason);
    }
}

// This environment has no HEVC decoder, so getting the depth and chroma text here shows that those
// refusals are checked before the decoder lookup.
TEST(VideoGate, DepthAndChromaRefusalsComeBeforeTheDecoderTest)
{
    zv::VideoInfo hevc;
    hevc.codec = zv::VideoCodec::Hevc;
    hevc.bitDepth = 12;
    hevc.chroma = 420;
    EXPECT_STREQ(zv::VideoGateRefusal(hevc), L"HEVC の 12bit / 4:2:2 / 4:4:4 は Windows のデコーダが扱えない");
    hevc.bitDepth = 8;
    hevc.chroma = 422;
    EXPECT_STREQ(zv::VideoGateRefusal(hevc), L"HEVC の 12bit / 4:2:2 / 4:4:4 は Windows のデコーダが扱えない");

    zv::VideoInfo vp9;
    vp9.codec = zv::VideoCodec::Vp9;
    vp9.bitDepth = 10;
    EXPECT_STREQ(zv::VideoGateRefusal(vp9), L"VP9 の 10bit / 12bit は Windows の変換がうまく働かない");
}

// What this Wine offers: an H.264 decoder transform and none of the others.
TEST(VideoGate, WineHasAnH264DecoderOnly)
{
    // These results depend on the decoders installed where the tests run. This test pins down the
    // environment the gate tests assume.
    EXPECT_TRUE(zv::HasMfVideoDecoder(MFVideoFormat_H264));
    EXPECT_FALSE(zv::HasMfVideoDecoder(MFVideoFormat_HEVC));
    EXPECT_FALSE(zv::HasMfVideoDecoder(MFVideoFormat_AV1));
    EXPECT_FALSE(zv::HasMfVideoDecoder(MFVideoFormat_VP90));
}

// One Picture read that first waits for the release event (and then signals entered).
FakeReaderScript BlockingScript(HANDLE release, HANDLE entered = nullptr)
{
    FakeReaderScript script;
    script.reads = {PictureRead()};
    script.blockEvent = release;
    script.enteredEvent = entered;
    return script;
}

class VideoMfHandlerTest : public ::testing::Test {
protected:
    // Draining abandoned workers before removing the fake lets a worker still inside the fake's
    // ReadSample finish against the script it started with. 20 s is the limit for that.
    void TearDown() override
    {
        // No test may leave a worker behind for the next one.
        EXPECT_TRUE(PumpUntil([] { return Abandoned() == 0; }, 20000));
        zvtest::RemoveFakeReader();
    }

    // A file the key-frame probe does not recognise, so the gate lets it through.
    std::wstring JunkFile() { return dir.Write(L"clip.avi", std::string(600, 'j')); }

    // A deadline of 0 leaves the request without one. Tests that pass nothing still expect
    // success.
    HRESULT RunPath(const std::wstring& path, zv::ThumbResult& result, uint64_t deadline = 0)
    {
        auto source = zv::InputSource::FromFile(path);
        zv::ThumbRequest request = MakeRequest(source.get(), path, 256, deadline);
        return handler.Generate(request, result);
    }

    TempDir dir;
    zv::VideoMfHandler handler;
};

// A request with no input source is rejected with E_UNEXPECTED. The handler name is checked on a
// direct instance and on the factory's product.
TEST_F(VideoMfHandlerTest, IsTheAlwaysAvailableHandlerVideoMf)
{
    EXPECT_STREQ(handler.Name(), L"video-mf");
    EXPECT_TRUE(handler.IsAvailable());
    EXPECT_STREQ(zv::MakeVideoMfHandler()->Name(), L"video-mf");
    zv::ThumbResult result;
    zv::ThumbRequest none = MakeRequest(nullptr, L"none");
    EXPECT_EQ(handler.Generate(none, result), E_UNEXPECTED);
}

struct GateFixture {
    const wchar_t* file;
    const char* logLine;
};

// Each fixture is refused with kUnsupportedCodec and no bitmap. The log names the container,
// codec, depth, chroma, reason and the file's path, and the fake shows the reader was never
// opened.
TEST_F(VideoMfHandlerTest, GateRefusesFixturesBeforeMediaFoundationStarts)
{
    const GateFixture cases[] = {
        {L"video/h264_10bit.mp4", "MF: mp4 H.264 10 bit 420 のため使いません（H.264 の 10bit / 4:2:2 / 4:4:4 は Windows の標準デコーダが扱えない）: "},
        {L"video/h264_10bit.mkv", "MF: mkv H.264 10 bit 420 のため使いません（H.264 の 10bit"},
        {L"video/h264_10bit.ts", "MF: ts H.264 10 bit 420 のため使いません（H.264 の 10bit"},
        {L"videomf/h264_444.mp4", "MF: mp4 H.264 8 bit 444 のため使いません（H.264 の 10bit"},
        {L"videomf/h264_422.mp4", "MF: mp4 H.264 8 bit 422 のため使いません（H.264 の 10bit"},
        {L"video/hevc_main.mp4", "のため使いません（HEVC のデコーダ（Store の «HEVC ビデオ拡張機能»）が入っていない）"},
        {L"video/hevc_main10.mkv", "MF: mkv HEVC 10 bit 420 のため使いません（HEVC のデコーダ"},
        {L"video/av1.webm", "のため使いません（AV1 のデコーダ（Store の «AV1 Video Extension»）が入っていない）"},
        {L"video/vp9_p0.webm", "のため使いません（VP9 のデコーダ（Store の «VP9 ビデオ拡張機能»）が入っていない）"},
        {L"video/vp9_p2.mp4", "のため使いません（VP9 の 10bit / 12bit は Windows の変換がうまく働かない）"},
    };
    for (const GateFixture& c : cases) {
        ScopedConfig config;
        // A fresh install per case clears the journal, so opened being false refers to this
        // fixture only.
        InstallFakeReader(FakeReaderScript{});
        zv::ThumbResult result;
        const std::wstring path = TestDataPath(c.file);
        EXPECT_EQ(RunPath(path, result), kUnsupportedCodec) << zv::WideToUtf8(c.file);
        EXPECT_EQ(result.bitmap, nullptr);
        EXPECT_TRUE(config.LogHas(c.logLine)) << config.LogText();
        EXPECT_TRUE(config.LogHas(zv::WideToUtf8(path))) << zv::WideToUtf8(c.file);
        EXPECT_FALSE(FakeJournal().opened) << zv::WideToUtf8(c.file);
    }
}

// An 8-bit H.264 mp4 and an avi both reach the reader. Both are handed over as paths, so no stream
// is passed.
TEST_F(VideoMfHandlerTest, GateLetsEightBitH264AndUnknownContainersThrough)
{
    for (const std::wstring& path : {TestDataPath(L"video/h264_8bit.mp4"), TestDataPath(L"videomf/bgra.avi")}) {
        ScopedConfig config;
        FakeReaderScript script;
        script.reads = {PictureRead()};
        InstallFakeReader(script);
        zv::ThumbResult result;
        EXPECT_EQ(RunPath(path, result), S_OK);
        const FakeReaderJournal journal = FakeJournal();
        EXPECT_TRUE(journal.opened);
        EXPECT_EQ(journal.path, path);
        EXPECT_FALSE(journal.hadStream);
        EXPECT_FALSE(config.LogHas("のため使いません"));
    }
}

// The default script reports 8 x 6 with no stride attribute. The log line therefore shows the
// stride derived as 32 and the defaults rot=0 and par=1:1.
TEST_F(VideoMfHandlerTest, AsksForRgb32WithVideoProcessingAndWithoutDxva)
{
    ScopedConfig config;
    FakeReaderScript script;
    script.reads = {PictureRead()};
    InstallFakeReader(script);
    zv::ThumbResult result;
    ASSERT_EQ(RunPath(JunkFile(), result), S_OK);
    const FakeReaderJournal journal = FakeJournal();
    EXPECT_TRUE(journal.videoProcessing);
    EXPECT_TRUE(journal.dxvaDisabled);
    EXPECT_TRUE(IsEqualGUID(journal.requestedSubtype, MFVideoFormat_RGB32));
    EXPECT_TRUE(journal.readerReleased);
    EXPECT_EQ(result.alpha, zv::kAlphaOpaque);
    EXPECT_TRUE(config.LogHas("MF: 8x6 stride=32 rot=0 par=1:1"));
}

// A failing factory's HRESULT is returned unchanged and logged in hex with the path.
TEST_F(VideoMfHandlerTest, ReportsSourceAndOutputTypeFailures)
{
    {
        ScopedConfig config;
        FakeReaderScript script;
        script.openResult = static_cast<HRESULT>(0xC00D36C4);
        InstallFakeReader(script);
        zv::ThumbResult result;
        const std::wstring path = JunkFile();
        EXPECT_EQ(RunPath(path, result), static_cast<HRESULT>(0xC00D36C4));
        EXPECT_TRUE(config.LogHas("MF: ソースを開けません hr=0xC00D36C4: " + zv::WideToUtf8(path)));
    }
    {
        // When the RGB32 output type is refused, that HRESULT is returned without any read, and
        // the reader is still released.
        ScopedConfig config;
        FakeReaderScript script;
        script.setTypeResult = static_cast<HRESULT>(0xC00D5212);
        script.reads = {PictureRead()};
        InstallFakeReader(script);
        zv::ThumbResult result;
        EXPECT_EQ(RunPath(JunkFile(), result), static_cast<HRESULT>(0xC00D5212));
        EXPECT_TRUE(config.LogHas("MF: RGB32 出力に設定できません hr=0xC00D5212"));
        EXPECT_EQ(FakeJournal().reads, 0);
        EXPECT_TRUE(FakeJournal().readerReleased);
    }
    // A width of 0, or a side of 16385, is rejected with E_FAIL before any read. 16384 is the
    // largest side accepted.
    for (zv::MfFrameFormat bad : {zv::MfFrameFormat{0, 6, 0, 0, 0, 0}, zv::MfFrameFormat{16385, 2, 0, 0, 0, 0},
                                  zv::MfFrameFormat{2, 16385, 0, 0, 0, 0}}) {
        ScopedConfig config;
        FakeReaderScript script;
        script.format = bad;
        script.reads = {PictureRead()};
        InstallFakeReader(script);
        zv::ThumbResult result;
        EXPECT_EQ(RunPath(JunkFile(), result), E_FAIL);
        EXPECT_EQ(FakeJournal().reads, 0);
    }
}

// The stream lives in the test thread's single-threaded apartment; the worker reads it through
// the interface table while Generate waits, which only works if that wait serves calls.
TEST_F(VideoMfHandlerTest, HandsAStreamInputToTheWorkerThroughTheInterfaceTable)
{
    ScopedConfig config;
    FakeReaderScript script;
    script.reads = {PictureRead()};
    InstallFakeReader(script);
    // The first four bytes are "RIFF". The fake reads streamHeadBytes (4) from the stream when it
    // is created, so a journal head of "RIFF" proves the worker reached this stream's content.
    std::vector<uint8_t> bytes(600, 'x');
    bytes[0] = 'R';
    bytes[1] = 'I';
    bytes[2] = 'F';
    bytes[3] = 'F';
    zv::ComPtr<FakeStream> stream;
    stream.Attach(FakeStream::Create(bytes));
    auto source = zv::InputSource::FromStream(stream.Get());
    zv::ThumbRequest request = MakeRequest(source.get(), L"(ストリーム入力)");
    zv::ThumbResult result;
    ASSERT_EQ(handler.Generate(request, result), S_OK);
    EXPECT_NE(result.bitmap, nullptr);
    const FakeReaderJournal journal = FakeJournal();
    EXPECT_TRUE(journal.hadStream);
    // A stream input gives the reader an empty path, even though the request carries a display
    // name.
    EXPECT_TRUE(journal.path.empty());
    EXPECT_HRESULT_SUCCEEDED(journal.streamHeadHr);
    EXPECT_EQ(journal.streamHead, std::vector<uint8_t>({'R', 'I', 'F', 'F'}));
}

// The worker is blocked on its read, so Generate gives up after the time-out. The worker stays
// counted as abandoned and holds one module reference until the read is released.
TEST_F(VideoMfHandlerTest, AbandonedWorkerMakesTheHandlerBusyUntilItFinishes)
{
    ScopedConfig config("[handler:video-mf]\r\ntimeoutms = 500\r\n");
    zv::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    zv::UniqueHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    InstallFakeReader(BlockingScript(release.Get(), entered.Get()));

    const LONG modulesBefore = ModuleCount();
    const std::wstring path = JunkFile();
    zv::ThumbResult result;
    // timeoutms 500 is raised to the floor of 1000 ms.
    EXPECT_EQ(RunPath(path, result), kTimeout);
    EXPECT_EQ(result.bitmap, nullptr);
    // The worker goes on alone: it reaches its blocked read even if the machine was too slow for
    // it to get there within the time-out.
    EXPECT_EQ(WaitForSingleObject(entered.Get(), 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(config.LogHas("MF: 処理がタイムアウトしました (1000 ms)。止まった処理は 1 件です。しばらく Media Foundation を使いません: " +
                              zv::WideToUtf8(path)));
    EXPECT_EQ(Abandoned(), 1);
    EXPECT_EQ(ModuleCount(), modulesBefore + 1);  // the stuck worker keeps the library loaded

    // Refused at once while the worker is stuck, without opening anything.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(RunPath(path, result), kBusy);
        EXPECT_TRUE(config.LogHas("MF: 前に止まった処理が 1 件残っているため使いません: " + zv::WideToUtf8(path)));
    }
    // The only read is still blocked and the refused calls made none, so the journal still counts
    // 0 reads.
    EXPECT_EQ(FakeJournal().reads, 0);

    SetEvent(release.Get());
    // The module count falls back only when the abandoned worker ends. After that, the abandoned
    // counter is 0, the late-finish line is logged and the reader has been released.
    ASSERT_TRUE(PumpUntil([&] { return ModuleCount() == modulesBefore; }, 20000));
    EXPECT_EQ(Abandoned(), 0);
    EXPECT_TRUE(config.LogHas("MF: 置き去りになっていた処理がようやく終わりました: " + zv::WideToUtf8(path)));
    EXPECT_TRUE(FakeJournal().readerReleased);

    // Back to work.
    FakeReaderScript again;
    again.reads = {PictureRead()};
    // Reinstalling clears the journal and gives an unblocked script, so a normal run must succeed
    // again once the stuck worker is gone.
    InstallFakeReader(again);
    EXPECT_EQ(RunPath(path, result), S_OK);
    EXPECT_NE(result.bitmap, nullptr);
}

TEST_F(VideoMfHandlerTest, AbandonedWorkerCannotReadTheStreamTheChainGoesOnWith)
{
    // Time enough for the worker to take the stream and reach its blocked read even on a busy
    // machine; only then does the cut show on a read.
    ScopedConfig config("[handler:video-mf]\r\ntimeoutms = 2000\r\n");
    zv::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    zv::UniqueHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    InstallFakeReader(BlockingScript(release.Get(), entered.Get()));

    zv::ComPtr<FakeStream> stream;
    stream.Attach(FakeStream::Create(std::vector<uint8_t>(600, 'x')));
    auto source = zv::InputSource::FromStream(stream.Get());
    zv::ThumbRequest request = MakeRequest(source.get(), L"(ストリーム入力)");
    zv::ThumbResult result;
    ASSERT_EQ(handler.Generate(request, result), kTimeout);
    // A time-out of 2000 ms leaves the worker time to enter its blocked read, so entered is
    // already set and is checked without waiting.
    ASSERT_EQ(WaitForSingleObject(entered.Get(), 0), WAIT_OBJECT_0);
    EXPECT_HRESULT_SUCCEEDED(FakeJournal().streamHeadHr);  // before the cut the stream worked
    // The caller's stream read count is taken at the moment of abandonment. Any later read
    // reaching the stream would raise it.
    const unsigned readsAtAbandon = stream->ReadCalls();

    SetEvent(release.Get());
    ASSERT_TRUE(PumpUntil([] { return Abandoned() == 0; }, 20000));
    ASSERT_TRUE(PumpUntil([] { return FakeJournal().streamAfterBlockHr != E_PENDING; }, 5000));
    // After release, the worker's read of the stream it was given fails with E_ABORT, and the
    // caller's stream counts no new reads. The cut stops the worker from touching the stream the
    // chain goes on with.
    EXPECT_EQ(FakeJournal().streamAfterBlockHr, E_ABORT);
    EXPECT_EQ(stream->ReadCalls(), readsAtAbandon);
}

TEST(CutOffStream, ForwardsUntilCutThenFailsEveryAccess)
{
    zv::ComPtr<FakeStream> inner;
    inner.Attach(FakeStream::Create(std::vector<uint8_t>{1, 2, 3, 4, 5}));
    zv::ComPtr<zv::CutOffStream> wrapper;
    wrapper.Attach(zv::CutOffStream::Create(inner.Get()));
    ASSERT_TRUE(wrapper);
    uint8_t buf[2] = {};
    ULONG got = 0;
    // Before the cut, Read and Stat pass through to the inner stream. Two bytes come back and the
    // size is 5.
    EXPECT_EQ(wrapper->Read(buf, 2, &got), S_OK);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buf[1], 2);
    STATSTG stat = {};
    EXPECT_EQ(wrapper->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 5u);

    // After CutOff, Read, Seek, Stat and Clone all fail. Read also zeroes the count it reports.
    // The inner stream has still seen only the first read.
    wrapper->CutOff();
    got = 7;
    EXPECT_EQ(wrapper->Read(buf, 2, &got), E_ABORT);
    EXPECT_EQ(got, 0u);
    LARGE_INTEGER zero{};
    EXPECT_EQ(wrapper->Seek(zero, STREAM_SEEK_SET, nullptr), E_ABORT);
    EXPECT_EQ(wrapper->Stat(&stat, STATFLAG_NONAME), E_ABORT);
    zv::ComPtr<IStream> clone;
    EXPECT_TRUE(FAILED(wrapper->Clone(clone.Put())));
    EXPECT_EQ(inner->ReadCalls(), 1u);
}

TEST_F(VideoMfHandlerTest, TimeChecksComeBeforeAnyWork)
{
    ScopedConfig config;
    InstallFakeReader(FakeReaderScript{});
    // A deadline already passed, then one 400 ms away: no probe read, no worker.
    for (uint64_t ahead : {0ull, 400ull}) {
        zv::ComPtr<FakeStream> stream;
        stream.Attach(FakeStream::Create(std::vector<uint8_t>(600, 'x')));
        auto source = zv::InputSource::FromStream(stream.Get());
        // GetTickCount64 counts from startup, so a deadline of 1 has already passed. 400 ms ahead
        // is also refused up front, with no probe read of the stream and no reader opened.
        const uint64_t deadline = ahead == 0 ? 1 : GetTickCount64() + ahead;
        zv::ThumbRequest request = MakeRequest(source.get(), L"(ストリーム入力)", 256, deadline);
        zv::ThumbResult result;
        EXPECT_EQ(handler.Generate(request, result), kTimeout);
        EXPECT_EQ(stream->ReadCalls(), 0u);
        EXPECT_FALSE(FakeJournal().opened);
    }
}

TEST_F(VideoMfHandlerTest, TimeLeftBeforeTheDeadlineCutsTheWait)
{
    ScopedConfig config("[handler:video-mf]\r\ntimeoutms = 90000\r\n");
    zv::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    InstallFakeReader(BlockingScript(release.Get()));
    zv::ThumbResult result;
    // timeoutms is 90000, but the deadline is only 1400 ms ahead, so the wait is limited to the
    // time left. Release afterwards lets the worker end before TearDown drains it.
    EXPECT_EQ(RunPath(JunkFile(), result, GetTickCount64() + 1400), kTimeout);
    SetEvent(release.Get());
    // The logged wait is what was left of the 1400 ms when the worker started.
    bool found = false;
    for (const std::string& line : config.LogMessages()) {
        const size_t at = line.find("MF: 処理がタイムアウトしました (");
        if (at == std::string::npos) continue;
        // atoi reads the milliseconds after the prefix, which is measured as a byte string. The
        // lower bound of 500 allows for time spent before the worker started.
        const int ms = atoi(line.c_str() + at + strlen("MF: 処理がタイムアウトしました ("));
        EXPECT_GE(ms, 500);
        EXPECT_LE(ms, 1400);
        found = true;
    }
    EXPECT_TRUE(found) << config.LogText();
}

} // namespace
