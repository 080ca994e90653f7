// The imaging helpers: fit rule, orientation rule, alpha type, decoding from memory, file and
// stream, raw pixels, and failures that leave the result as it was.
#include "ImageFixtures.h"

#include "engine/Holders.h"
#include "engine/Imaging.h"
#include "engine/ThumbResult.h"
#include "support/FakeStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace zvtest;

namespace {

constexpr Bgra kRed = {0, 0, 255, 255};
constexpr Bgra kGreen = {0, 255, 0, 255};
constexpr Bgra kBlue = {255, 0, 0, 255};
// All four channels are zero, so alpha 0 makes a fully transparent pixel.
constexpr Bgra kClear = {0, 0, 0, 0};

const HRESULT kNoDecoder = static_cast<HRESULT>(0x88982F50);  // WINCODEC_ERR_COMPONENTNOTFOUND

// Data files are read from the images folder under the test data directory given by
// ZV_TEST_DATA_DIR.
std::wstring DataFile(const wchar_t* name) { return std::wstring(ZV_TEST_DATA_DIR) + L"/images/" + name; }

// Compares alpha too, so an opaque and a transparent pixel of the same colour differ.
bool SameColour(Bgra a, Bgra b) { return a.b == b.b && a.g == b.g && a.r == b.r && a.a == b.a; }

// A result that already holds a bitmap, so that a call can be seen to leave it alone.
struct HeldResult {
    zv::ThumbResult result;
    HBITMAP held = nullptr;
    // Holds a 4x4 top-down DIB marked opaque; Untouched checks the handle, the alpha type and that
    // the handle was not deleted.
    HeldResult()
    {
        void* bits = nullptr;
        held = MakeDib(4, -4, 32, &bits);
        result.bitmap = held;
        result.alpha = zv::kAlphaOpaque;
    }
    bool Untouched() const
    {
        return result.bitmap == held && result.alpha == zv::kAlphaOpaque && IsLiveGdiObject(held);
    }
};

// ---- fit rule ----

struct FitCase {
    const char* name;
    uint32_t w, h, cx;
    uint32_t fw, fh;
};

// For example, 1000x333 to 100 gives 33.3, rounded to 33; 1000x1 to 16 gives 0.016, raised to 1;
// 257x100 to 256 gives 99.6, rounded to 100.
TEST(FitToEdge, KeepsAspectNeverEnlargesAndNeverReachesZero)
{
    const FitCase cases[] = {
        {"smaller picture stays as it is", 200, 100, 256, 200, 100},
        {"exact fit stays", 256, 256, 256, 256, 256},
        {"landscape 4000x3000", 4000, 3000, 256, 256, 192},
        {"portrait 3000x4000", 3000, 4000, 256, 192, 256},
        {"one pixel wide and very tall", 1, 10000, 256, 1, 256},
        {"very wide and one pixel tall", 10000, 1, 256, 256, 1},
        {"short side rounds to nearest", 1000, 333, 100, 100, 33},
        {"short side below half a pixel becomes 1", 1000, 1, 16, 16, 1},
        {"one side too long by one", 257, 100, 256, 256, 100},
    };
    for (const FitCase& c : cases) {
        const zv::FittedSize fit = zv::FitToEdge(c.w, c.h, c.cx);
        EXPECT_EQ(fit.width, c.fw) << c.name;
        EXPECT_EQ(fit.height, c.fh) << c.name;
    }
}

// ---- orientation rule ----

TEST(Orientation, EachExifValueMapsToItsTransformAndFiveToEightSwapSides)
{
    struct Case {
        uint32_t orientation;
        int transform;
        bool swaps;
    };
    // The transform values are WICBitmapTransformOptions bits: 1, 2 and 3 are the quarter turns, 8
    // flips horizontally and 16 vertically, so 5 is 1|8 and 7 is 3|8. Values 0 and 9 are out of
    // range and take no transform.
    const Case cases[] = {
        {0, 0, false}, {1, 0, false}, {2, 8, false}, {3, 2, false}, {4, 16, false},
        {5, 9, true},  {6, 1, true},  {7, 11, true}, {8, 3, true},  {9, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(zv::OrientationTransform(c.orientation)), c.transform) << c.orientation;
        EXPECT_EQ(zv::OrientationSwapsSides(c.orientation), c.swaps) << c.orientation;
    }
}

// A metadata reader that answers chosen queries with chosen values and records what it was asked.
class FakeQueryReader final : public IWICMetadataQueryReader {
public:
    struct Answer {
        VARTYPE vt;
        int64_t value;
    };
    // answers is keyed by query string; asked records every query in call order, hits and misses
    // alike.
    std::map<std::wstring, Answer> answers;
    std::vector<std::wstring> asked;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == IID_IWICMetadataQueryReader) {
            *object = this;
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // Fixed counts: each reader lives on the test's stack and is never deleted through Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLocation(UINT, WCHAR*, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetEnumerator(IEnumString**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMetadataByName(LPCWSTR name, PROPVARIANT* value) override
    {
        asked.emplace_back(name);
        auto it = answers.find(name);
        if (it == answers.end()) return static_cast<HRESULT>(0x88982F90);  // property not found
        PropVariantInit(value);
        value->vt = it->second.vt;
        switch (it->second.vt) {
        case VT_UI2: value->uiVal = static_cast<USHORT>(it->second.value); break;
        case VT_I4: value->lVal = static_cast<LONG>(it->second.value); break;
        case VT_UI4: value->ulVal = static_cast<ULONG>(it->second.value); break;
        case VT_R8: value->dblVal = static_cast<double>(it->second.value); break;
        // Any other type leaves the value zeroed by PropVariantInit, with only vt set.
        default: break;
        }
        return S_OK;
    }
};

const wchar_t kJpegQuery[] = L"/app1/ifd/{ushort=274}";
const wchar_t kTiffQuery[] = L"/ifd/{ushort=274}";

TEST(ExifOrientation, JpegPathFirstThenTiffPathOtherwiseUpright)
{
    using A = FakeQueryReader::Answer;
    struct Case {
        const char* name;
        std::map<std::wstring, A> answers;
        uint32_t expected;
        size_t queries;
    };
    // A usable JPEG-path answer ends the search after one query. A miss, or a value outside 1 to
    // 8, goes on to the TIFF path, and if that is no better the result is 1. A JPEG answer of an
    // unhandled type such as VT_R8 also gives 1, but without asking the TIFF path.
    const Case cases[] = {
        {"nothing recorded", {}, 1, 2},
        {"JPEG path, 16-bit value", {{kJpegQuery, A{VT_UI2, 6}}}, 6, 1},
        {"JPEG path, signed 32-bit value", {{kJpegQuery, A{VT_I4, 5}}}, 5, 1},
        {"JPEG path, unsigned 32-bit value", {{kJpegQuery, A{VT_UI4, 8}}}, 8, 1},
        {"TIFF path only", {{kTiffQuery, A{VT_UI2, 4}}}, 4, 2},
        {"0 on both paths", {{kJpegQuery, A{VT_UI2, 0}}, {kTiffQuery, A{VT_UI2, 0}}}, 1, 2},
        {"9 on both paths", {{kJpegQuery, A{VT_UI2, 9}}, {kTiffQuery, A{VT_UI2, 9}}}, 1, 2},
        {"JPEG value out of range, TIFF value used", {{kJpegQuery, A{VT_I4, -1}}, {kTiffQuery, A{VT_UI2, 3}}}, 3, 2},
        {"other variant type counts as upright, TIFF path not asked",
         {{kJpegQuery, A{VT_R8, 6}}, {kTiffQuery, A{VT_UI2, 6}}}, 1, 1},
    };
    for (const Case& c : cases) {
        FakeQueryReader reader;
        reader.answers = c.answers;
        EXPECT_EQ(zv::ReadExifOrientation(&reader), c.expected) << c.name;
        EXPECT_EQ(reader.asked.size(), c.queries) << c.name;
        if (!reader.asked.empty()) {
            EXPECT_EQ(reader.asked[0], kJpegQuery) << c.name;
        }
    }
    // Without a reader the picture counts as upright.
    EXPECT_EQ(zv::ReadExifOrientation(nullptr), 1u);
}

// ---- raw pixels and the result bitmap ----

TEST(WicPixelsToDib, MakesA32BitTopDownDibWithTheSamePixelsWhenNoScaleIsNeeded)
{
    std::vector<uint8_t> pixels = SolidPixels(3, 2, kRed);
    SetPixel(pixels, 3, 2, 1, kBlue);
    zv::ThumbResult out;
    // The stride is 3 * 4 = 12, and the 256 edge is larger than the picture, so no scaling
    // happens.
    ASSERT_EQ(zv::WicPixelsToDib(pixels.data(), 3, 2, 12, GUID_WICPixelFormat32bppBGRA, 256, out), S_OK);
    const DibInfo dib = Describe(out.bitmap);
    ASSERT_TRUE(dib.ok);
    EXPECT_EQ(dib.width, 3);
    EXPECT_EQ(dib.height, 2);
    EXPECT_EQ(dib.bitsPerPixel, 32);
    EXPECT_TRUE(SameColour(PixelAt(dib, 0, 0), kRed));
    // In a top-down DIB, row 1 is the bottom row, so (2, 1) is the bottom-right pixel that
    // SetPixel changed.
    EXPECT_TRUE(SameColour(PixelAt(dib, 2, 1), kBlue));
    EXPECT_EQ(out.alpha, zv::kAlphaOpaque);
}

TEST(WicPixelsToDib, FitsLargePicturesToTheEdge)
{
    const FitCase cases[] = {
        {"4000x3000", 4000, 3000, 256, 256, 192},
        {"1x10000", 1, 10000, 256, 1, 256},
    };
    for (const FitCase& c : cases) {
        const std::vector<uint8_t> pixels = SolidPixels(c.w, c.h, kGreen);
        zv::ThumbResult out;
        ASSERT_EQ(zv::WicPixelsToDib(pixels.data(), c.w, c.h, c.w * 4, GUID_WICPixelFormat32bppBGRA, c.cx, out),
                  S_OK)
            << c.name;
        const DibInfo dib = Describe(out.bitmap);
        EXPECT_EQ(dib.width, static_cast<long>(c.fw)) << c.name;
        EXPECT_EQ(dib.height, static_cast<long>(c.fh)) << c.name;
    }
}

TEST(WicPixelsToDib, AlphaTypeIsWithAlphaOnlyWhenSomePixelIsNotFullyOpaque)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> pixels;
        REFGUID format;
        uint32_t stride;
        uint32_t alpha;
    };
    std::vector<uint8_t> opaque = SolidPixels(4, 4, kGreen);
    std::vector<uint8_t> oneSoft = opaque;
    SetPixel(oneSoft, 4, 3, 3, Bgra{0, 255, 0, 254});
    std::vector<uint8_t> clear = SolidPixels(4, 4, kClear);
    // 24-bit pixels take 3 bytes each, so rows are 12 bytes; with no alpha channel the result is
    // opaque.
    const std::vector<uint8_t> noAlphaChannel(4 * 4 * 3, 0x40);
    const Case cases[] = {
        {"every alpha 255", opaque, GUID_WICPixelFormat32bppBGRA, 16, zv::kAlphaOpaque},
        {"one alpha 254", oneSoft, GUID_WICPixelFormat32bppBGRA, 16, zv::kAlphaWithAlpha},
        {"fully transparent", clear, GUID_WICPixelFormat32bppBGRA, 16, zv::kAlphaWithAlpha},
        {"no alpha channel", noAlphaChannel, GUID_WICPixelFormat24bppBGR, 12, zv::kAlphaOpaque},
    };
    for (const Case& c : cases) {
        zv::ThumbResult out;
        ASSERT_EQ(zv::WicPixelsToDib(c.pixels.data(), 4, 4, c.stride, c.format, 256, out), S_OK) << c.name;
        EXPECT_EQ(out.alpha, c.alpha) << c.name;
    }
}

TEST(WicPixelsToDib, ASuccessReplacesAndDeletesTheBitmapTheResultHeld)
{
    HeldResult r;
    const std::vector<uint8_t> pixels = SolidPixels(2, 2, kRed);
    ASSERT_EQ(zv::WicPixelsToDib(pixels.data(), 2, 2, 8, GUID_WICPixelFormat32bppBGRA, 256, r.result), S_OK);
    EXPECT_NE(r.result.bitmap, r.held);
    // The replaced bitmap has been deleted, not just dropped from the result.
    EXPECT_FALSE(IsLiveGdiObject(r.held));
}

// ---- failures leave the result as it was ----

TEST(ImagingFailures, InvalidArgumentsAndUndecodableInputLeaveTheResultUntouched)
{
    const std::vector<uint8_t> pixels = SolidPixels(2, 2, kRed);
    const std::vector<uint8_t> garbage(64, 0x5A);
    TempDir dir;
    const std::wstring garbageFile = dir.Write(L"noise.bin", garbage);
    zv::ComPtr<IStream> garbageStream;
    garbageStream.Attach(FakeStream::Create(garbage));

    // Raw pointers and a handle captured by reference into the case lambdas; the objects behind
    // them outlive the loop.
    const uint8_t* px = pixels.data();
    const wchar_t* noiseFile = garbageFile.c_str();
    IStream* noiseStream = garbageStream.Get();
    struct Case {
        const char* name;
        HRESULT expected;
        std::function<HRESULT(zv::ThumbResult&)> call;
    };
    const Case cases[] = {
        {"memory with length 0", E_INVALIDARG, [&](auto& r) { return zv::WicDecodeMemory(px, 0, 256, r, true); }},
        {"memory without bytes", E_INVALIDARG, [&](auto& r) { return zv::WicDecodeMemory(nullptr, 16, 256, r, true); }},
        {"file with an empty path", E_INVALIDARG, [&](auto& r) { return zv::WicDecodeFile(L"", 256, r, true); }},
        {"no stream", E_INVALIDARG, [&](auto& r) { return zv::WicDecodeStream(nullptr, 256, r, true); }},
        {"no picture source", E_INVALIDARG, [&](auto& r) { return zv::WicSourceToDib(nullptr, 256, r); }},
        {"pixels with stride 0", E_INVALIDARG,
         [&](auto& r) { return zv::WicPixelsToDib(px, 2, 2, 0, GUID_WICPixelFormat32bppBGRA, 256, r); }},
        {"pixels with width 0", E_INVALIDARG,
         [&](auto& r) { return zv::WicPixelsToDib(px, 0, 2, 8, GUID_WICPixelFormat32bppBGRA, 256, r); }},
        {"no pixels", E_INVALIDARG,
         [&](auto& r) { return zv::WicPixelsToDib(nullptr, 2, 2, 8, GUID_WICPixelFormat32bppBGRA, 256, r); }},
        {"bytes of no known format", kNoDecoder,
         [&](auto& r) { return zv::WicDecodeMemory(garbage.data(), garbage.size(), 256, r, true); }},
        {"file of no known format", kNoDecoder, [&](auto& r) { return zv::WicDecodeFile(noiseFile, 256, r, true); }},
        {"stream of no known format", kNoDecoder,
         [&](auto& r) { return zv::WicDecodeStream(noiseStream, 256, r, true); }},
        {"missing file", S_OK /* any failure */,
         [&](auto& r) { return zv::WicDecodeFile(L"C:\\no\\such\\picture.png", 256, r, true); }},
    };
    for (const Case& c : cases) {
        HeldResult r;
        const HRESULT hr = c.call(r.result);
        EXPECT_TRUE(FAILED(hr)) << c.name;
        if (c.expected != S_OK) {
            EXPECT_EQ(hr, c.expected) << c.name;
        }
        // Every failing call keeps the bitmap and alpha type the result held before it.
        EXPECT_TRUE(r.Untouched()) << c.name;
    }
}

// ---- decoding ----

TEST(WicDecodeMemory, DecodesAnEncodedPictureWithItsAlpha)
{
    std::vector<uint8_t> pixels = SolidPixels(40, 30, kBlue);
    // One transparent pixel is enough to mark the result as having alpha; 40x30 fitted to 20 gives
    // 20x15.
    SetPixel(pixels, 40, 0, 0, kClear);
    const std::vector<uint8_t> png = EncodeBgra(GUID_ContainerFormatPng, 40, 30, pixels);
    ASSERT_FALSE(png.empty());
    zv::ThumbResult out;
    ASSERT_EQ(zv::WicDecodeMemory(png.data(), png.size(), 20, out, false), S_OK);
    const DibInfo dib = Describe(out.bitmap);
    EXPECT_EQ(dib.width, 20);
    EXPECT_EQ(dib.height, 15);
    EXPECT_EQ(out.alpha, zv::kAlphaWithAlpha);
}

TEST(WicDecodeStream, DecodesFromTheStreamsCurrentPosition)
{
    const std::vector<uint8_t> bmp = EncodeBgra(GUID_ContainerFormatBmp, 8, 4, SolidPixels(8, 4, kRed));
    ASSERT_FALSE(bmp.empty());
    zv::ComPtr<IStream> stream;
    stream.Attach(FakeStream::Create(bmp));
    zv::ThumbResult out;
    ASSERT_EQ(zv::WicDecodeStream(stream.Get(), 256, out, true), S_OK);
    const DibInfo dib = Describe(out.bitmap);
    EXPECT_EQ(dib.width, 8);
    EXPECT_EQ(dib.height, 4);
    EXPECT_TRUE(SameColour(PixelAt(dib, 7, 3), kRed));
}

// orient4.tif stores red, green, blue rows top to bottom, with the TIFF orientation 4 (flip).
TEST(WicDecodeFile, AppliesTheTiffOrientationOnlyWhenAsked)
{
    const std::wstring file = DataFile(L"orient4.tif");
    zv::ThumbResult turned;
    ASSERT_EQ(zv::WicDecodeFile(file.c_str(), 256, turned, true), S_OK);
    const DibInfo t = Describe(turned.bitmap);
    EXPECT_EQ(t.width, 2);
    EXPECT_EQ(t.height, 3);
    // Orientation 4 flips vertically, so the stored red, green, blue rows read blue, green, red,
    // and the bottom-right pixel is red.
    EXPECT_TRUE(SameColour(PixelAt(t, 0, 0), kBlue));
    EXPECT_TRUE(SameColour(PixelAt(t, 1, 2), kRed));

    zv::ThumbResult stored;
    ASSERT_EQ(zv::WicDecodeFile(file.c_str(), 256, stored, false), S_OK);
    const DibInfo s = Describe(stored.bitmap);
    // With false the rows stay in stored order.
    EXPECT_TRUE(SameColour(PixelAt(s, 0, 0), kRed));
    EXPECT_TRUE(SameColour(PixelAt(s, 1, 2), kBlue));
}

TEST(WicDecodeFileRotated, AnyAngleButAQuarterTurnDecodesUnturnedWithoutOrientation)
{
    const std::wstring file = DataFile(L"orient4.tif");
    // 0, 45 and 360 degrees all leave the picture unturned and also skip the TIFF flip, so the
    // top-left pixel stays red.
    for (uint32_t degrees : {0u, 45u, 360u}) {
        zv::ThumbResult out;
        ASSERT_EQ(zv::WicDecodeFileRotated(file.c_str(), 256, degrees, out), S_OK) << degrees;
        const DibInfo dib = Describe(out.bitmap);
        EXPECT_EQ(dib.width, 2) << degrees;
        EXPECT_EQ(dib.height, 3) << degrees;
        EXPECT_TRUE(SameColour(PixelAt(dib, 0, 0), kRed)) << degrees;
    }
}

TEST(WicDecodeFileRotated, AQuarterTurnExchangesWidthAndHeight)
{
    // Skipped under Wine, where the flip-rotator cannot rotate.
    if (RunningUnderWine()) GTEST_SKIP() << "Wine's flip-rotator cannot rotate";
    const std::wstring file = DataFile(L"orient4.tif");
    zv::ThumbResult out;
    ASSERT_EQ(zv::WicDecodeFileRotated(file.c_str(), 256, 90, out), S_OK);
    const DibInfo dib = Describe(out.bitmap);
    // The stored 2x3 picture becomes 3 wide by 2 high.
    EXPECT_EQ(dib.width, 3);
    EXPECT_EQ(dib.height, 2);
    // Clockwise: the stored top row (red) becomes the right-hand column.
    EXPECT_TRUE(SameColour(PixelAt(dib, 2, 0), kRed));
    // The stored bottom row (blue) becomes the left-hand column.
    EXPECT_TRUE(SameColour(PixelAt(dib, 0, 1), kBlue));
}

TEST(CreateWicFactory, ReleasesTheFactoryThePointerHeld)
{
    IWICImagingFactory* factory = nullptr;
    // The out pointer is an input too: a second call with it already set shows what happens to the
    // factory it held.
    ASSERT_EQ(zv::CreateWicFactory(&factory), S_OK);
    ASSERT_NE(factory, nullptr);
    IWICImagingFactory* first = factory;
    first->AddRef();  // our own reference, to watch the count
    // The extra reference taken above keeps the first factory alive across this call.
    ASSERT_EQ(zv::CreateWicFactory(&factory), S_OK);
    ASSERT_NE(factory, nullptr);
    // The count reaches 0 on our own Release, so the second CreateWicFactory call released the
    // reference it had handed out first.
    EXPECT_EQ(first->Release(), 0u);
    factory->Release();
}

} // namespace
