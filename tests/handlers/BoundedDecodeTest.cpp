// Every in-process decode is bounded in time and memory: the request's reads fail once its
// deadline has passed (so a slow input ends within the time limit plus one read, with the
// time-out code), and a picture whose full-size decode would pass 1 GiB is refused from its
// header before any decoder allocates it.
#include "HandlerTestSupport.h"

#include "engine/Config.h"
#include "engine/DeadlineStream.h"
#include "engine/HandlerRegistry.h"
#include "engine/Holders.h"
#include "engine/Imaging.h"
#include "handlers/EpsHandler.h"
#include "handlers/WicHandler.h"
#include "shell/ThumbProvider.h"
#include "shell/lib/ModuleRefCount.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"
#include "support/TempEnvRedirect.h"

#include <gtest/gtest.h>

#include <thumbcache.h>

using namespace zvtest;

namespace {

const HRESULT kTimeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// A stream named slow.png whose every read waits delayMs and returns at most chunk bytes.
FakeStream* SlowFakeStream(const Bytes& bytes, DWORD delayMs, ULONG chunk)
{
    FakeStream* stream = FakeStream::Create(bytes);
    stream->SetStatName(L"slow.png");
    stream->SlowReads(delayMs, chunk);
    return stream;
}

TEST(DeadlineStreamTest, ReadsFailOnceTheDeadlineHasPassed)
{
    FakeStream* inner = FakeStream::Create(Bytes{1, 2, 3, 4});
    inner->SetStatName(L"named.bin");
    zv::ComPtr<IStream> open, late;
    ASSERT_EQ(zv::MakeDeadlineStream(inner, GetTickCount64() + 600000, open.Put()), S_OK);
    ASSERT_EQ(zv::MakeDeadlineStream(inner, GetTickCount64() - 1, late.Put()), S_OK);
    inner->Release();

    uint8_t buffer[4] = {};
    ULONG read = 99;
    EXPECT_EQ(open->Read(buffer, 4, &read), S_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(buffer[3], 4);
    read = 99;
    EXPECT_EQ(late->Read(buffer, 4, &read), kTimeout);
    EXPECT_EQ(read, 0u);
    // Everything but reading passes through.
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER position = {};
    EXPECT_EQ(late->Seek(zero, STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 4u);
    STATSTG stat = {};
    ASSERT_EQ(late->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 4u);
    EXPECT_STREQ(stat.pwcsName, L"named.bin");
    CoTaskMemFree(stat.pwcsName);
    zv::ComPtr<IStream> never;
    ASSERT_EQ(zv::MakeDeadlineStream(open.Get(), 0, never.Put()), S_OK);
    EXPECT_EQ(never->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(never->Read(buffer, 2, &read), S_OK);
    EXPECT_EQ(zv::MakeDeadlineStream(nullptr, 0, never.Put()), E_INVALIDARG);
}

TEST(DeadlineStreamTest, InputSourceReadsAndCopyFailAfterTheDeadline)
{
    TempDir dir;
    const std::wstring file = dir.Write(L"input.bin", Bytes(100, 7));
    FakeStream* stream = FakeStream::Create(Bytes(100, 7));
    std::unique_ptr<zv::InputSource> streamSource = zv::InputSource::FromStream(stream);
    stream->Release();
    std::unique_ptr<zv::InputSource> fileSource = zv::InputSource::FromFile(file);
    for (zv::InputSource* source : {streamSource.get(), fileSource.get()}) {
        Bytes out;
        source->SetDeadline(GetTickCount64() + 600000);
        EXPECT_TRUE(source->ReadRange(10, 20, out));
        source->SetDeadline(GetTickCount64() - 1);
        EXPECT_TRUE(source->DeadlinePassed());
        EXPECT_FALSE(source->ReadRange(10, 20, out));
        EXPECT_FALSE(source->ReadAt(10, 20, out));
        EXPECT_FALSE(source->ReadHead(out, 0));
        source->SetDeadline(0);
        EXPECT_TRUE(source->ReadRange(10, 20, out));
    }
    // The temporary copy of a stream stops too, and leaves no file behind.
    const std::wstring tempFolder = dir.MakeDir(L"temp");
    {
        TempEnvRedirect temp(tempFolder);
        streamSource->SetDeadline(GetTickCount64() - 1);
        std::wstring path;
        EXPECT_EQ(streamSource->GetFilePath(L".bin", 0, path), kTimeout);
        EXPECT_TRUE(path.empty());
    }
    EXPECT_TRUE(dir.List(L"temp\\*").empty());
    zv::ComPtr<IStream> bounded;
    ASSERT_EQ(streamSource->BoundedStream(bounded), S_OK);
    uint8_t b = 0;
    ULONG read = 0;
    EXPECT_EQ(bounded->Read(&b, 1, &read), kTimeout);
    EXPECT_EQ(fileSource->BoundedStream(bounded), E_UNEXPECTED);
}

// A PNG of noise (so it does not compress): many slow reads for a decoder.
Bytes NoisePng(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> pixels = SolidPixels(width, height, Bgra{0, 0, 0, 255});
    uint32_t seed = 7;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        seed = seed * 1103515245u + 12345u;
        pixels[i] = static_cast<uint8_t>(seed >> 24);
        pixels[i + 1] = static_cast<uint8_t>(seed >> 16);
        pixels[i + 2] = static_cast<uint8_t>(seed >> 8);
    }
    return EncodeBgra(GUID_ContainerFormatPng, width, height, pixels);
}

struct ProviderRun {
    HRESULT hr = E_FAIL;
    HBITMAP bitmap = nullptr;
    uint64_t elapsed = 0;  // ms inside GetThumbnail

    ~ProviderRun()
    {
        if (bitmap) DeleteObject(bitmap);
    }
};

// A new provider object initialised with the stream, asked for a 256-pixel thumbnail.
ProviderRun ThumbnailOfStream(IStream* stream)
{
    ProviderRun run;
    zv::ComPtr<IInitializeWithStream> init;
    zv::ComPtr<IThumbnailProvider> provider;
    run.hr = zv::ThumbProvider::CreateInstance(__uuidof(IInitializeWithStream), init.PutVoid());
    if (SUCCEEDED(run.hr)) run.hr = init->Initialize(stream, STGM_READ);
    if (SUCCEEDED(run.hr)) run.hr = init.As(__uuidof(IThumbnailProvider), provider);
    if (FAILED(run.hr)) return run;
    const uint64_t start = GetTickCount64();
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    run.hr = provider->GetThumbnail(256, &run.bitmap, &alpha);
    run.elapsed = GetTickCount64() - start;
    return run;
}

TEST(BoundedTimeTest, ProviderWithAShortTimeoutEndsASlowStreamWithTheTimeOutCode)
{
    // 100 ms and at most 4 KiB per read: about 900 KB take over 200 reads, 20 s or more.
    const Bytes png = NoisePng(640, 480);
    ASSERT_GT(png.size(), 800000u);
    ScopedConfig config("TimeoutMs = 1000\r\n[extensions]\r\n.png = wic\r\n", 2);
    FakeStream* stream = SlowFakeStream(png, 100, 4096);

    const ProviderRun run = ThumbnailOfStream(stream);
    const unsigned reads = stream->ReadCalls();
    stream->Release();

    EXPECT_EQ(run.hr, kTimeout);
    EXPECT_EQ(run.bitmap, nullptr);
    // The limit plus one read, with room for a loaded machine; unbounded it takes over 20 s.
    EXPECT_LT(run.elapsed, 8000u) << reads << " reads";
    EXPECT_LT(reads, 80u);
    EXPECT_TRUE(config.LogHas("タイムアウト: slow.png"));
}

TEST(BoundedTimeTest, ChainWithTimeLeftStillDecodesASlowStream)
{
    const Bytes png = EncodeBgra(GUID_ContainerFormatPng, 16, 16, SolidPixels(16, 16, Bgra{0, 0, 255, 255}));
    ScopedConfig config("[extensions]\r\n.png = wic\r\n");
    FakeStream* stream = SlowFakeStream(png, 1, 4096);
    std::unique_ptr<zv::InputSource> source = zv::InputSource::FromStream(stream);
    stream->Release();
    zv::ThumbRequest request;
    request.source = source.get();
    request.name = L"slow.png";
    request.ext = L".png";
    request.cx = 256;
    request.deadline = GetTickCount64() + 60000;
    zv::ThumbResult result;
    EXPECT_EQ(zv::HandlerRegistry::Instance().Generate(request, result, nullptr), S_OK);
    EXPECT_EQ(source->Deadline(), request.deadline);
}

uint32_t Crc32(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void PutBe32At(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A small real PNG whose header claims width x height (the header's checksum made to match).
Bytes PngClaiming(uint32_t width, uint32_t height)
{
    Bytes png = EncodeBgra(GUID_ContainerFormatPng, 8, 8, SolidPixels(8, 8, Bgra{1, 2, 3, 255}));
    PutBe32At(png, 16, width);
    PutBe32At(png, 20, height);
    PutBe32At(png, 29, Crc32(png.data() + 12, 17));
    return png;
}

// A small real JPEG whose frame header claims width x height.
Bytes JpegClaiming(uint16_t width, uint16_t height)
{
    Bytes jpeg = EncodeBgra(GUID_ContainerFormatJpeg, 16, 16, SolidPixels(16, 16, Bgra{1, 2, 3, 255}));
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<uint8_t>(height);
            jpeg[i + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<uint8_t>(width);
            return jpeg;
        }
    }
    return Bytes();
}

// The same JPEG with more bytes right after its start-of-image marker.
Bytes AfterStart(const Bytes& jpeg, const Bytes& more)
{
    Bytes padded(jpeg.begin(), jpeg.begin() + 2);
    Append(padded, more);
    padded.insert(padded.end(), jpeg.begin() + 2, jpeg.end());
    return padded;
}

Bytes EmptyComments(int count)
{
    Bytes comments;
    for (int i = 0; i < count; ++i) Append(comments, Bytes{0xFF, 0xFE, 0x00, 0x02});
    return comments;
}

TEST(BoundedMemoryTest, HeadersClaimingHugePicturesAreRefusedBeforeDecoding)
{
    ScopedConfig config("", 2);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"PNG 30000 x 30000", PngClaiming(30000, 30000)},
        {"JPEG 40000 x 40000", JpegClaiming(40000, 40000)},
        {"JPEG 65500 x 65500", JpegClaiming(65500, 65500)},
        // The decoder reads past stray bytes and any number of segments to its frame header.
        {"JPEG 65500 x 65500 after stray bytes", AfterStart(JpegClaiming(65500, 65500), Bytes{0x00, 0x12})},
        {"JPEG 65500 x 65500 behind 300 comments", AfterStart(JpegClaiming(65500, 65500), EmptyComments(300))},
    };
    TempDir dir;
    zv::WicHandler wic;
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        zv::ThumbResult memory;
        const HRESULT hr = zv::WicDecodeMemory(c.bytes.data(), c.bytes.size(), 256, memory, false);
        EXPECT_TRUE(FAILED(hr)) << c.name;
        // The imaging component here cannot scale a JPEG while decoding, so the cap decides.
        if (RunningUnderWine()) {
            EXPECT_EQ(hr, E_OUTOFMEMORY) << c.name;
        }
        EXPECT_EQ(memory.bitmap, nullptr);

        // The wic handler on a file and on a stream.
        const std::wstring file = dir.Write(L"huge.img", c.bytes);
        EXPECT_TRUE(FAILED(RunOnFile(wic, file)->hr)) << c.name;
        EXPECT_TRUE(FAILED(RunOnBytes(wic, c.bytes)->hr)) << c.name;
    }
    EXPECT_TRUE(config.LogHas("画像が大きすぎるのでデコードしません (30000x30000, 上限 1024 MiB)"));
    EXPECT_EQ(zv::CheckFullSizeDecode(16384, 16384), S_OK);
    EXPECT_EQ(zv::CheckFullSizeDecode(16384, 16385), E_OUTOFMEMORY);
}

// A metafile of count polygons with points random corners each: outlines that cross themselves
// everywhere, whose filling GDI finds slow (under Wine about 0.3 s for 2000 corners at 256
// pixels, and minutes for one polygon of 16000).
Bytes SlowPolygonsWmf(int count, int points)
{
    HDC dc = CreateMetaFileW(nullptr);
    SetWindowOrgEx(dc, 0, 0, nullptr);
    SetWindowExtEx(dc, 1000, 1000, nullptr);
    std::vector<POINT> corners(static_cast<size_t>(points));
    uint32_t seed = 12345;
    for (int p = 0; p < count; ++p) {
        for (POINT& corner : corners) {
            seed = seed * 1103515245u + 12345u;
            corner.x = static_cast<LONG>((seed >> 8) % 1001);
            seed = seed * 1103515245u + 12345u;
            corner.y = static_cast<LONG>((seed >> 8) % 1001);
        }
        Polygon(dc, corners.data(), points);
    }
    HMETAFILE mf = CloseMetaFile(dc);
    Bytes bytes(GetMetaFileBitsEx(mf, 0, nullptr));
    GetMetaFileBitsEx(mf, static_cast<UINT>(bytes.size()), bytes.data());
    DeleteMetaFile(mf);
    return bytes;
}

// Waits until no handler worker holds the library any more.
bool ModuleCountReturnsToZero(DWORD withinMs)
{
    const uint64_t end = GetTickCount64() + withinMs;
    while (InterlockedCompareExchange(&zv::ModuleRefCount, 0, 0) != 0) {
        if (GetTickCount64() >= end) return false;
        Sleep(20);
    }
    return true;
}

TEST(BoundedTimeTest, MetafilePreviewStopsDrawingAtTheDeadline)
{
    ScopedConfig config;
    struct Case {
        const char* name;
        int polygons;
        int points;
    };
    // Unbounded, the first takes 20 s and more under Wine and the second minutes in its one
    // record.
    const Case cases[] = {
        {"60 slow records", 60, 2000},
        {"one record slower than the limit", 1, 12000},
    };
    zv::EpsHandler eps;
    for (const Case& c : cases) {
        const Bytes file = BuildEps(Bytes(), SlowPolygonsWmf(c.polygons, c.points));
        RunOptions options;
        const uint64_t start = GetTickCount64();
        options.deadline = start + 2000;
        auto run = RunOnBytes(eps, file, options);
        const uint64_t elapsed = GetTickCount64() - start;
        EXPECT_EQ(run->hr, kTimeout) << c.name;
        EXPECT_EQ(run->result.bitmap, nullptr) << c.name;
        // The limit and a short grace, with room for a loaded machine; unbounded 20 s and more.
        EXPECT_LT(elapsed, 5000u) << c.name;
        EXPECT_TRUE(config.LogHas("WMF プレビューの描画に失敗 hr=0x800705B4")) << c.name;
        // The drawing left behind stops at its next record and lets the library go.
        if (c.polygons > 1) {
            EXPECT_TRUE(ModuleCountReturnsToZero(60000)) << c.name;
        }
    }
}

TEST(BoundedTimeTest, ProviderWithAShortTimeoutEndsASlowMetafileWithTheTimeOutCode)
{
    ScopedConfig config("TimeoutMs = 2000\r\n[extensions]\r\n.eps = eps\r\n", 2);
    FakeStream* stream = FakeStream::Create(BuildEps(Bytes(), SlowPolygonsWmf(60, 2000)));
    stream->SetStatName(L"slow.eps");
    const ProviderRun run = ThumbnailOfStream(stream);
    stream->Release();

    EXPECT_EQ(run.hr, kTimeout);
    EXPECT_EQ(run.bitmap, nullptr);
    EXPECT_LT(run.elapsed, 5000u);
    EXPECT_TRUE(config.LogHas("タイムアウト: slow.eps"));
}

TEST(BoundedMemoryTest, MetafilesWhoseDrawingWouldPassTheCapAreRefusedBeforeDrawing)
{
    ScopedConfig config("", 3);
    // Under Wine, unbounded: 1.9 GB and half a minute for the bitmap, over 1 GB for the saved
    // states.
    const std::vector<int16_t> stretchDib = {0x0020, 0x00CC, 0, 20000, 20000, 0, 0, 1000, 1000, 0, 0};
    std::vector<Bytes> saves(1100000, WmfRecord(0x001E, {}));
    struct Case {
        const char* name;
        Bytes wmf;
    };
    const Case cases[] = {
        {"a 20000 x 20000 RLE bitmap in 100 bytes", BuildWmf({WmfRecord(0x0F43, stretchDib, RleDib(20000, 20000))})},
        {"1.1 million SaveDC records", BuildWmf(saves)},
    };
    zv::EpsHandler eps;
    for (const Case& c : cases) {
        zv::ThumbResult result;
        EXPECT_EQ(zv::RenderWmf(c.wmf.data(), c.wmf.size(), 256, result), E_OUTOFMEMORY) << c.name;
        EXPECT_EQ(result.bitmap, nullptr) << c.name;
        auto run = RunOnBytes(eps, BuildEps(Bytes(), c.wmf));
        EXPECT_EQ(run->hr, E_FAIL) << c.name;
    }
    EXPECT_TRUE(config.LogHas("メタファイルの描画に要るメモリが上限を超えるので描画しません"));
    EXPECT_TRUE(config.LogHas("WMF プレビューの描画に失敗 hr=0x8007000E"));
}

} // namespace
