// The wic handler: decodes from the file when the source has one, else from the stream itself.
#include "ImageFixtures.h"

#include "engine/HandlerRegistry.h"
#include "engine/Holders.h"
#include "engine/InputSource.h"
#include "engine/Log.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "handlers/WicHandler.h"
#include "support/FakeStream.h"
#include "support/TempDir.h"
#include "support/TempEnvRedirect.h"

#include <gtest/gtest.h>

using namespace zvtest;

namespace {

// Expected pixel colours. The orientation test compares only their b and r channels, so green and
// alpha never decide a result.
const Bgra kBlue = {255, 0, 0, 255};
const Bgra kRed = {0, 0, 255, 255};

// Each test gets its own TempDir, the encoded PNG bytes, their path on disk and a fresh
// WicHandler.
class WicHandlerTest : public ::testing::Test {
protected:
    // Builds a 64x32 solid blue PNG in memory and writes it as picture.png. A fatal ASSERT here
    // stops the test body from running, so no test sees an empty buffer or path.
    void SetUp() override
    {
        png = EncodeBgra(GUID_ContainerFormatPng, 64, 32, SolidPixels(64, 32, kBlue));
        ASSERT_FALSE(png.empty());
        pngFile = dir.Write(L"picture.png", png);
        ASSERT_FALSE(pngFile.empty());
    }

    // Every request asks for a 16-pixel edge with extension .png, whatever the source holds. The
    // name defaults to "input"; only the undecodable-file test passes the real path, so that the
    // path shows up in the log message.
    HRESULT Run(zv::InputSource* source, zv::ThumbResult& result, const std::wstring& name = L"input")
    {
        zv::ThumbRequest request;
        request.source = source;
        request.name = name;
        request.ext = L".png";
        request.cx = 16;
        return handler.Generate(request, result);
    }

    TempDir dir;
    std::vector<uint8_t> png;
    std::wstring pngFile;
    zv::WicHandler handler;
};

// The handler made by the factory function must report the same name as a directly built one.
TEST_F(WicHandlerTest, IsTheAlwaysAvailableHandlerWic)
{
    EXPECT_STREQ(handler.Name(), L"wic");
    EXPECT_TRUE(handler.IsAvailable());
    EXPECT_STREQ(zv::MakeWicHandler()->Name(), L"wic");
}

// The registry is a single shared instance, so this checks process-wide state: wic must be found
// by name and must be the last entry of RegistrationOrder.
TEST_F(WicHandlerTest, IsRegisteredLastOfTheBuiltInHandlers)
{
    zv::HandlerRegistry& registry = zv::HandlerRegistry::Instance();
    ASSERT_NE(registry.Find(L"wic"), nullptr);
    const std::vector<std::wstring> order = registry.RegistrationOrder();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), L"wic");
}

// A null source is refused with E_UNEXPECTED and leaves result.bitmap null.
TEST_F(WicHandlerTest, RequestWithoutInputIsUnexpected)
{
    zv::ThumbResult result;
    EXPECT_EQ(Run(nullptr, result), E_UNEXPECTED);
    EXPECT_EQ(result.bitmap, nullptr);
}

// Fitting 64x32 into a 16-pixel edge scales by 16/64 = 0.25, which gives 16x8 with the aspect
// ratio kept. A solid picture with full alpha is reported as opaque.
TEST_F(WicHandlerTest, FileInputDecodesFittedToTheEdge)
{
    auto source = zv::InputSource::FromFile(pngFile);
    zv::ThumbResult result;
    ASSERT_EQ(Run(source.get(), result), S_OK);
    const DibInfo dib = Describe(result.bitmap);
    EXPECT_EQ(dib.width, 16);
    EXPECT_EQ(dib.height, 8);
    EXPECT_EQ(result.alpha, zv::kAlphaOpaque);
}

// The stream reports pngFile as its stat name and fails every read from offset 0, so success can
// only come from decoding the path. The ASSERT first confirms that InputSource took that name as
// Path().
TEST_F(WicHandlerTest, StreamNamingItsOwnFileDecodesFromThePath)
{
    zv::ComPtr<IStream> stream;
    FakeStream* fake = FakeStream::Create(png);
    stream.Attach(fake);
    fake->SetStatName(pngFile);
    fake->FailReadsFrom(0);  // only the file can give the picture
    auto source = zv::InputSource::FromStream(stream.Get());
    ASSERT_EQ(source->Path(), pngFile);
    zv::ThumbResult result;
    EXPECT_EQ(Run(source.get(), result), S_OK);
    EXPECT_NE(result.bitmap, nullptr);
}

// With the temporary location redirected into a fresh directory, the stream has no path. An empty
// listing afterward shows that the decode wrote no copy there.
TEST_F(WicHandlerTest, NamelessStreamDecodesFromTheStreamWithoutATemporaryCopy)
{
    TempDir temp;
    TempEnvRedirect redirect(temp.Path());
    zv::ComPtr<IStream> stream;
    stream.Attach(FakeStream::Create(png));
    auto source = zv::InputSource::FromStream(stream.Get());
    ASSERT_TRUE(source->Path().empty());
    zv::ThumbResult result;
    ASSERT_EQ(Run(source.get(), result), S_OK);
    EXPECT_EQ(Describe(result.bitmap).width, 16);
    EXPECT_TRUE(temp.List().empty());
}

// The result must be 3 pixels high before PixelAt reads rows 0 and 2. Column 0 is expected to show
// blue in row 0 and red in row 2, which is the layout after the file's orientation is applied.
TEST_F(WicHandlerTest, TurnsThePictureByItsOrientation)
{
    auto source = zv::InputSource::FromFile(std::wstring(ZV_TEST_DATA_DIR) + L"/images/orient4.tif");
    zv::ThumbResult result;
    ASSERT_EQ(Run(source.get(), result), S_OK);
    const DibInfo dib = Describe(result.bitmap);
    ASSERT_EQ(dib.height, 3);
    const Bgra top = PixelAt(dib, 0, 0);
    const Bgra bottom = PixelAt(dib, 0, 2);
    EXPECT_EQ(top.b, kBlue.b);
    EXPECT_EQ(top.r, kBlue.r);
    EXPECT_EQ(bottom.r, kRed.r);
    EXPECT_EQ(bottom.b, kRed.b);
}

// The 100 'x' bytes under a .png name cannot be decoded. The imaging HRESULT must come back
// unchanged, no bitmap may be set, and a debug-level log line must carry that code in hex and the
// path converted to UTF-8.
TEST_F(WicHandlerTest, UndecodableFileFailsWithTheImagingCodeAndLogsIt)
{
    const std::wstring noise = dir.Write(L"noise.png", std::string(100, 'x'));
    const std::wstring logFile = dir.File(L"wic.log");
    zv::SetLogOutput(zv::kLogDebug, logFile);
    auto source = zv::InputSource::FromFile(noise);
    zv::ThumbResult result;
    const HRESULT hr = Run(source.get(), result, noise);
    // Logging is turned off straight after the one call, so only this run writes to wic.log and
    // later tests do not log into this directory.
    zv::SetLogOutput(zv::kLogOff, L"");

    EXPECT_EQ(hr, static_cast<HRESULT>(0x88982F50));
    EXPECT_EQ(result.bitmap, nullptr);
    const std::string log = ReadAllText(logFile);
    const std::string expected = "WIC でデコードできません hr=0x88982F50: " + zv::WideToUtf8(noise);
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

} // namespace
