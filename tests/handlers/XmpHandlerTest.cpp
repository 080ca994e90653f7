// The xmp handler: thumbnails in element and attribute form, the largest usable one, the
// scanned head and its setting.
#include "HandlerTestSupport.h"

#include "handlers/XmpHandler.h"
#include "support/ScopedConfig.h"

#include <gtest/gtest.h>

using namespace zvtest;

namespace {

// Bgra fields run blue, green, red, alpha, so kGreen has only green at 255.
const Bgra kGreen = {0, 255, 0, 255};
// kBlue has only blue at 255; the noise loop below never touches blue, so every pixel of the PNG
// keeps it.
const Bgra kBlue = {255, 0, 0, 255};

class XmpHandlerTest : public ::testing::Test {
protected:
    zv::XmpHandler handler;
};

TEST_F(XmpHandlerTest, IsTheAlwaysAvailableHandlerXmp)
{
    EXPECT_STREQ(handler.Name(), L"xmp");
    EXPECT_TRUE(handler.IsAvailable());
    EXPECT_STREQ(zv::MakeXmpHandler()->Name(), L"xmp");
}

TEST_F(XmpHandlerTest, LargestCandidateOfBothFormsIsDecoded)
{
    ScopedConfig config;
    const Bytes jpeg = Encoded(GUID_ContainerFormatJpeg, 16, 12, kGreen);
    // Noise, so that the PNG is the larger file.
    std::vector<uint8_t> noise = SolidPixels(40, 20, kBlue);
    uint32_t seed = 12345;
    for (size_t i = 0; i < noise.size(); i += 4) {
        // A fixed seed makes the noise, and so the PNG's size, the same on every run, which the
        // size assertion and the logged byte count depend on.
        seed = seed * 1103515245u + 12345u;
        // Only green and red are overwritten, so the check on b at (39, 19) still expects 255.
        noise[i + 1] = static_cast<uint8_t>(seed >> 16);
        noise[i + 2] = static_cast<uint8_t>(seed >> 24);
    }
    const Bytes png = EncodeBgra(GUID_ContainerFormatPng, 40, 20, noise);
    ASSERT_GT(png.size(), jpeg.size());
    // 100 filler bytes come before the packet, so the packet is found inside the file rather than
    // at its first byte.
    Bytes file = Bytes(100, 'x');
    Append(file, XmpPacket(XmpElement(jpeg) + XmpAttribute(png)));
    auto run = RunOnBytes(handler, file);
    ASSERT_EQ(run->hr, S_OK);
    EXPECT_EQ(run->Width(), 40);
    EXPECT_EQ(run->Height(), 20);
    EXPECT_EQ(run->At(39, 19).b, 255);
    // The log line gives the byte count of the chosen candidate (the PNG) and the number of
    // candidates found, here 2.
    EXPECT_TRUE(config.LogHas("XMP サムネイル " + std::to_string(png.size()) + " バイト（候補 2 件）"));

    // The attribute before the element: only the element is decoded.
    Bytes reversed = XmpPacket(XmpAttribute(png) + XmpElement(jpeg));
    auto element = RunOnBytes(handler, reversed);
    ASSERT_EQ(element->hr, S_OK);
    // Width 16 is the JPEG, so the attribute-form PNG that comes first in this packet was not
    // picked.
    EXPECT_EQ(element->Width(), 16);
}

TEST_F(XmpHandlerTest, NoUsableThumbnailFailsWithItsLine)
{
    ScopedConfig config;
    const Bytes gif = Encoded(GUID_ContainerFormatGif, 8, 8, kGreen);
    ASSERT_FALSE(gif.empty());
    auto run = RunOnBytes(handler, XmpPacket(XmpElement(gif)));
    EXPECT_EQ(run->hr, E_FAIL);
    EXPECT_TRUE(config.LogHas("XMP サムネイルなし: (test)"));
}

TEST_F(XmpHandlerTest, ShortHeadFailsSilently)
{
    ScopedConfig config;
    // 63 bytes and empty input both fail, and neither writes any log line containing "XMP".
    EXPECT_EQ(RunOnBytes(handler, Bytes(63, 'a'))->hr, E_FAIL);
    EXPECT_EQ(RunOnBytes(handler, Bytes())->hr, E_FAIL);
    EXPECT_FALSE(config.LogHas("XMP"));
    zv::ThumbRequest request;
    zv::ThumbResult result;
    // A default-constructed request, not one built by RunOnBytes, is refused with E_UNEXPECTED
    // rather than E_FAIL.
    EXPECT_EQ(handler.Generate(request, result), E_UNEXPECTED);
}

TEST_F(XmpHandlerTest, OnlyTheConfiguredHeadIsScanned)
{
    const Bytes jpeg = Encoded(GUID_ContainerFormatJpeg, 16, 12, kGreen);
    // The packet starts 1048576 + 100 bytes in, so a 1 MB head ends before it and a 2 MB head
    // reaches it; 0 fails as well.
    Bytes file(1048576 + 100, ' ');
    Append(file, XmpPacket(XmpElement(jpeg)));
    struct Case {
        const char* setting;
        HRESULT hr;
    };
    const Case cases[] = {{"maxscanmb = 0", E_FAIL}, {"maxscanmb = 1", E_FAIL}, {"maxscanmb = 2", S_OK},
                          {"maxscanmb = 2000", S_OK}};
    for (const Case& c : cases) {
        // Each setting is given in its own [handler:xmp] section, with CRLF line ends.
        ScopedConfig config(std::string("[handler:xmp]\r\n") + c.setting + "\r\n");
        EXPECT_EQ(RunOnBytes(handler, file)->hr, c.hr) << c.setting;
    }
}

TEST_F(XmpHandlerTest, BrokenCandidateFailsInTheImagingComponent)
{
    ScopedConfig config;
    // The first two bytes mark a JPEG, but nothing valid follows them, so the handler picks the
    // candidate and the failure comes from decoding it.
    Bytes notReally = {0xFF, 0xD8, 0x00, 0x01, 0x02, 0x03};
    auto run = RunOnBytes(handler, XmpPacket(XmpElement(notReally)));
    EXPECT_TRUE(FAILED(run->hr));
    EXPECT_EQ(run->result.bitmap, nullptr);
}

} // namespace
