// The XMP scan: element and attribute forms, lenient base64, the largest usable candidate.
#include "FormatBuilders.h"

#include "handlers/XmpScan.h"

#include <gtest/gtest.h>

#include <string>

using namespace zvtest;

namespace {

// Only the leading signature bytes matter: FF D8 for JPEG, 0x89 'P' for PNG and "GIF" for GIF.
Bytes Jpeg(size_t n, uint8_t fill = 0x42) { Bytes b(n, fill); b[0] = 0xFF; b[1] = 0xD8; return b; }
Bytes Png(size_t n) { Bytes b(n, 0x43); b[0] = 0x89; b[1] = 0x50; return b; }
Bytes Gif(size_t n) { Bytes b(n, 0x44); b[0] = 'G'; b[1] = 'I'; b[2] = 'F'; return b; }

// No deadline is given, so only the scan's other limits end it.
zv::XmpScanResult Scan(const Bytes& b) { return zv::ScanXmpThumbnails(b.data(), b.size(), nullptr); }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(XmpScanTest, Base64IsLenient)
{
    const Bytes data = Jpeg(200, 0x9C);
    const std::string plain = Base64(data);
    const Bytes broken = Text(Base64WithEntityBreaks(data));
    // Entity breaks inside the text are skipped, giving back the same 200 bytes.
    EXPECT_EQ(zv::DecodeBase64Lenient(broken.data(), broken.size()), data);
    const Bytes spaced = Text(" " + plain.substr(0, 10) + "\r\n\t" + plain.substr(10));
    EXPECT_EQ(zv::DecodeBase64Lenient(spaced.data(), spaced.size()), data);

    struct Case {
        const char* text;
        Bytes decoded;
    };
    // Decoding stops at '=', and a single trailing character gives nothing. An entity is skipped
    // up to its ';' only when that ';' lies within 11 characters of the '&'; otherwise only the
    // '&' is dropped.
    const Case cases[] = {
        {"TWFu", {'M', 'a', 'n'}},
        {"TWE", {'M', 'a'}},
        {"TQ", {'M'}},
        {"T", {}},
        {"TW=Fu", {'M'}},
        {"T&amp;WFu", {'M', 'a', 'n'}},
        {"T&WFu", {'M', 'a', 'n'}},            // no ";" within 11 characters: only "&" goes
        {"&#x0000000A;TWFu", {'M', 'a', 'n'}}, // ";" as the 11th character after "&"
        {"", {}},
    };
    for (const Case& c : cases) {
        const Bytes t = Text(c.text);
        EXPECT_EQ(zv::DecodeBase64Lenient(t.data(), t.size()), c.decoded) << c.text;
    }
}

TEST(XmpScanTest, OnlyJpegAndPngAreUsable)
{
    EXPECT_TRUE(zv::IsUsableXmpThumbnail(Jpeg(4)));
    // A JPEG needs at least 4 bytes and a PNG at least 9.
    EXPECT_FALSE(zv::IsUsableXmpThumbnail(Jpeg(3)));
    EXPECT_TRUE(zv::IsUsableXmpThumbnail(Png(9)));
    EXPECT_FALSE(zv::IsUsableXmpThumbnail(Png(8)));
    EXPECT_FALSE(zv::IsUsableXmpThumbnail(Gif(100)));
}

TEST(XmpScanTest, LargestCandidateWinsAcrossForms)
{
    // A small JPEG element, then a larger PNG attribute: both decoded, the PNG kept.
    const zv::XmpScanResult r = Scan(XmpPacket(XmpElement(Jpeg(60)) + XmpAttribute(Png(300))));
    // passes counts every candidate decoded, whether usable or not.
    EXPECT_EQ(r.passes, 2);
    EXPECT_EQ(r.best, Png(300));
    // Attribute before element: the element wins the search, and the attribute before it is
    // never taken.
    const zv::XmpScanResult e = Scan(XmpPacket(XmpAttribute(Png(300)) + XmpElement(Jpeg(60))));
    EXPECT_EQ(e.passes, 1);
    EXPECT_EQ(e.best, Jpeg(60));
}

TEST(XmpScanTest, UnusableCandidatesCountAsPassesButAreDropped)
{
    // The GIF and the empty element each count as a pass, but neither can become best.
    const zv::XmpScanResult gif = Scan(XmpPacket(XmpElement(Gif(80)) + XmpElement(Bytes())));
    EXPECT_EQ(gif.passes, 2);
    EXPECT_TRUE(gif.best.empty());
}

TEST(XmpScanTest, AtMostEightOccurrencesAreLookedAt)
{
    std::string body;
    // Sizes 20 to 27 use up the eight looks, so the 500-byte ninth element is never reached.
    for (int i = 0; i < 8; ++i) body += XmpElement(Jpeg(20 + i));
    body += XmpElement(Jpeg(500));
    const zv::XmpScanResult r = Scan(XmpPacket(body));
    EXPECT_EQ(r.passes, 8);
    EXPECT_EQ(r.best, Jpeg(27));
}

TEST(XmpScanTest, AnUnclosedElementEndsTheScan)
{
    const zv::XmpScanResult r =
        Scan(XmpPacket(XmpElement(Jpeg(30)) + "<xmpGImg:image>" + Base64(Jpeg(900)) + XmpAttribute(Png(40))));
    EXPECT_EQ(r.passes, 1);
    EXPECT_EQ(r.best, Jpeg(30));
    // An attribute value with no closing quote yields no candidate at all.
    const zv::XmpScanResult q = Scan(Text("xx xmpGImg:image=\"" + Base64(Jpeg(30))));
    EXPECT_EQ(q.passes, 0);
    EXPECT_TRUE(q.best.empty());
}

TEST(XmpScanTest, AnExpiredDeadlineStopsBeforeTheNextCandidate)
{
    int asked = 0;
    const Bytes b = XmpPacket(XmpElement(Jpeg(30)) + XmpElement(Jpeg(90)));
    // The deadline is asked before each candidate, and the second question answers true.
    const zv::XmpScanResult r = zv::ScanXmpThumbnails(b.data(), b.size(), [&asked] { return ++asked > 1; });
    EXPECT_EQ(r.passes, 1);
    EXPECT_EQ(r.best, Jpeg(30));
}

} // namespace
