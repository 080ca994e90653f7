// Files that outside tools made (ImageMagick, exiftool, epstool with ghostscript; see
// tests/data/formats/make-formats.sh) through the built test tool and through the provider
// object, both with the shipped configuration's chains (and its time limits at their longest).
// Each picture is 64x48, left half red and right half blue; the embedded thumbnails are 40x30
// and green.
#include "HandlerTestSupport.h"
#include "KestrumRunner.h"

#include "engine/Config.h"
#include "engine/Holders.h"
#include "engine/Imaging.h"
#include "engine/StringUtil.h"
#include "shell/ThumbProvider.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <thumbcache.h>

#include <cstdlib>

using namespace zvtest;

namespace {

// width and height are the expected result sizes, and handler is the handler name the tool is
// expected to print.
struct RealFile {
    const wchar_t* name;
    const char* handler;
    long width, height;
    bool thumbnail;  // green picture (embedded thumbnail) rather than the red and blue halves
};

// The expected sizes are what each chain produces, so eps_wmf.eps is checked at 63x47 rather than
// 64x48.
const RealFile kFiles[] = {
    {L"psd_rgb8_rle.psd", "psd", 64, 48, false},
    {L"psd_rgb8_raw.psd", "psd", 64, 48, false},
    {L"psb_rgb8_rle.psb", "psd", 64, 48, false},
    {L"psd_rgb16_rle.psd", "psd", 64, 48, false},
    {L"psd_cmyk8_rle.psd", "psd", 64, 48, false},
    {L"psd_thumbnail.psd", "psd", 40, 30, true},
    {L"xmp_thumbnail.eps", "xmp", 40, 30, true},
    {L"xmp_thumbnail.ai", "xmp", 40, 30, true},
    {L"eps_tiff.eps", "eps", 64, 48, false},
    {L"eps_wmf.eps", "eps", 63, 47, false},
};

// The PSD with a thumbnail is asked at 48 px, where its 40 px thumbnail is large enough.
uint32_t EdgeFor(const RealFile& f) { return wcscmp(f.name, L"psd_thumbnail.psd") == 0 ? 48 : 256; }

void ExpectColours(const DibInfo& dib, const RealFile& f, const std::string& what)
{
    // The absolute height covers top-down bitmaps.
    const long w = dib.width, h = dib.height < 0 ? -dib.height : dib.height;
    // Samples 4 px in from each side on the middle row, so the left and right halves are each
    // checked once.
    const Bgra left = PixelAt(dib, 4, h / 2), right = PixelAt(dib, w - 5, h / 2);
    if (f.thumbnail) {
        EXPECT_TRUE(Near(left, 0x20, 0xC0, 0x40, 30)) << what << " " << ToText(left);
        EXPECT_TRUE(Near(right, 0x20, 0xC0, 0x40, 30)) << what << " " << ToText(right);
    } else {
        EXPECT_TRUE(Near(left, 255, 0, 0, 8)) << what << " " << ToText(left);
        EXPECT_TRUE(Near(right, 0, 0, 255, 8)) << what << " " << ToText(right);
    }
}

TEST(RealFilesTest, KestrumMakesThumbnailsThroughTheShippedChains)
{
    TempDir out;
    // An empty path means the tool could not be prepared.
    const std::wstring exe = CopyKestrumWithShippedIni(out);
    ASSERT_FALSE(exe.empty());
    for (const RealFile& f : kFiles) {
        const std::wstring png = out.File(std::wstring(f.name) + L".png");
        // Tool arguments: the quoted input path, the requested edge, and the quoted output PNG
        // path.
        const KestrumRun run = RunKestrum(exe, L"\"" + FixturePath(f.name) + L"\" " + std::to_wstring(EdgeFor(f)) +
                                                   L" \"" + png + L"\"");
        const std::string what = zv::WideToUtf8(f.name);
        EXPECT_EQ(run.exitCode, 0) << what << "\n" << run.out;
        EXPECT_TRUE(HasLine(run, "結果      : 成功 " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                                     " alpha=RGB (* ms) [" + f.handler + "]"))
            << what << "\n" << run.out;
        zv::ThumbResult saved;
        // The tool's PNG output is decoded again with WIC so that its colours can be checked like
        // a bitmap from the provider.
        ASSERT_EQ(zv::WicDecodeFile(png.c_str(), 4096, saved, false), S_OK) << what;
        ExpectColours(Describe(saved.bitmap), f, what);
    }
}

TEST(RealFilesTest, ProviderMakesThumbnailsFromFilesAndStreams)
{
    TempDir dir;
    // The shipped Zentrove.ini is read from two folders above the test data folder.
    const std::string shipped = ReadAllText(std::wstring(ZV_TEST_DATA_DIR) + L"/../../Zentrove.ini");
    ASSERT_FALSE(shipped.empty());
    // The timeouts are raised to their longest and the result is written to a temporary folder.
    // Reload makes the singleton config pick up the new path.
    zv::SetConfigPath(dir.Write(L"Zentrove.ini", WithLongestTimeouts(shipped)));
    zv::Config::Instance().Reload();
    for (const RealFile& f : kFiles) {
        for (bool asStream : {false, true}) {
            const std::string what = zv::WideToUtf8(f.name) + (asStream ? " (stream)" : " (file)");
            zv::ComPtr<IThumbnailProvider> provider;
            if (asStream) {
                zv::ComPtr<IInitializeWithStream> init;
                ASSERT_EQ(zv::ThumbProvider::CreateInstance(__uuidof(IInitializeWithStream), init.PutVoid()), S_OK);
                FakeStream* stream = FakeStream::Create(ReadAllBytes(FixturePath(f.name)));
                // A bare name set through SetStatName, with no folder.
                stream->SetStatName(f.name);  // a name without a folder: read as a stream
                ASSERT_EQ(init->Initialize(stream, STGM_READ), S_OK);
                // The test's reference is released after Initialize has been given the stream.
                stream->Release();
                ASSERT_EQ(init.As(__uuidof(IThumbnailProvider), provider), S_OK);
            } else {
                zv::ComPtr<IInitializeWithFile> init;
                ASSERT_EQ(zv::ThumbProvider::CreateInstance(__uuidof(IInitializeWithFile), init.PutVoid()), S_OK);
                ASSERT_EQ(init->Initialize(FixturePath(f.name).c_str(), STGM_READ), S_OK);
                ASSERT_EQ(init.As(__uuidof(IThumbnailProvider), provider), S_OK);
            }
            HBITMAP bitmap = nullptr;
            WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
            ASSERT_EQ(provider->GetThumbnail(EdgeFor(f), &bitmap, &alpha), S_OK) << what;
            // Owns the returned HBITMAP, so it is freed at the end of each iteration, even when a
            // later EXPECT fails.
            zv::UniqueBitmap owned(bitmap);
            EXPECT_EQ(alpha, WTSAT_RGB) << what;
            const DibInfo dib = Describe(bitmap);
            EXPECT_EQ(dib.width, f.width) << what;
            // labs because a top-down bitmap reports a negative height.
            EXPECT_EQ(std::labs(dib.height), f.height) << what;
            ExpectColours(dib, f, what);
        }
    }
    // Clears the config path set above.
    zv::SetConfigPath(std::wstring());
}

} // namespace
