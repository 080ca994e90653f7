// Format detection from the first 64 bytes by the [signatures] entries.
#include "engine/InputSource.h"
#include "engine/SignatureDetection.h"
#include "support/FakeStream.h"
#include "support/ScopedConfig.h"

#include <gtest/gtest.h>

using namespace zvtest;

namespace {

// Pads with spaces (0x20) up to padTo, so short signatures sit inside a longer input.
std::vector<uint8_t> Bytes(std::initializer_list<int> values, size_t padTo = 0)
{
    std::vector<uint8_t> b;
    for (int v : values) b.push_back(static_cast<uint8_t>(v));
    while (b.size() < padTo) b.push_back(0x20);
    return b;
}

// kPng is 200 bytes long. kMp4 is 100 bytes long and has 'ftyp' at offset 4.
const std::vector<uint8_t> kPng = Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D}, 200);
const std::vector<uint8_t> kMp4 = Bytes({0, 0, 0, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}, 100);

// The test drops its reference right away, so the source holds the only one while detection runs.
std::wstring Detect(const std::vector<uint8_t>& input)
{
    FakeStream* stream = FakeStream::Create(input);
    auto source = zv::InputSource::FromStream(stream);
    stream->Release();
    return zv::DetectFormatBySignature(source.get());
}

} // namespace

TEST(SignatureDetection, EntriesAreMatchedAsThePatternRulesSay)
{
    struct Case {
        const char* name;
        const char* entries;
        std::vector<uint8_t> input;
        const wchar_t* expected;
    };
    const std::vector<uint8_t> tiff = Bytes({'I', 'I', 0x2A, 0x00, 8, 0, 0, 0}, 64);
    // 1000 zero bytes with AA BB CC DD at offsets 60 to 63 and EE at 64. Only offsets 0 to 63 are
    // examined, so a pattern must end by 63 to match.
    std::vector<uint8_t> late(1000, 0);
    late[60] = 0xAA; late[61] = 0xBB; late[62] = 0xCC; late[63] = 0xDD; late[64] = 0xEE;
    // "8950F" parses as 89 50 0F, so it matches an input whose third byte is 0x0F and not kPng,
    // whose third byte is 'N'.
    const Case cases[] = {
        {"png at offset 0", "0:89504E470D0A1A0A = png", kPng, L".png"},
        {"blanks between the bytes", "0:89 50 4E 47 0D 0A 1A 0A = png", kPng, L".png"},
        {"no offset means 0, lower-case hex", "89504e47 = png", kPng, L".png"},
        {"ftyp at offset 4", "4:66747970 = mp4", kMp4, L".mp4"},
        {"ftyp elsewhere does not match", "0:66747970 = mp4", kMp4, L""},
        {"pattern reaching byte 65 never matches", "60:AABBCCDDEE = bad", late, L""},
        {"pattern ending at byte 64 matches", "60:AABBCCDD = good", late, L".good"},
        {"3-byte input and a 4-byte pattern", "0:89504E47 = png", Bytes({0x89, 'P', 'N'}), L""},
        {"3-byte input and a 3-byte pattern", "0:89504E = png", Bytes({0x89, 'P', 'N'}), L".png"},
        {"odd last digit is a byte of its own", "0:8950F = odd", Bytes({0x89, 0x50, 0x0F, 1}), L".odd"},
        {"odd digit is not a high nibble", "0:8950F = odd", kPng, L""},
        {"empty value skipped, later entry used", "49492A00 =\r\n0:49 49 2A 00 = tif", tiff, L".tif"},
        {"negative offset never matches", "-1:492A00 = neg\r\n-4:49 = neg2", tiff, L""},
        {"value with dot and capitals", "0:4949 = .JPG", tiff, L".jpg"},
        {"value trimmed and lower-cased", "0:4949 = Tiff ", tiff, L".tiff"},
        {"first matching entry in file order wins", "0:4949 = short\r\n0:49492A00 = long", tiff, L".short"},
        {"overlap the other way round", "0:49492A00 = long\r\n0:4949 = short", tiff, L".long"},
        {"key without hex digits is skipped", "0:zz = none\r\n0:49 = i", tiff, L".i"},
        {"non-matching entries fall through", "0:FFD8FF = jpg\r\n8:FF = x", kPng, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a config of its own holding only its [signatures] entries.
        ScopedConfig config(std::string("[signatures]\r\n") + c.entries + "\r\n");
        EXPECT_EQ(Detect(c.input), c.expected);
    }
}

TEST(SignatureDetection, MatchAndMissAreLoggedAtDebugLevel)
{
    ScopedConfig config("[signatures]\r\n0:89 50 4E 47 = png\r\n");
    EXPECT_EQ(Detect(kPng), L".png");
    // The log echoes the matching key in lower case with blanks between the bytes.
    EXPECT_TRUE(config.LogHas("シグネチャ判定: 0:89 50 4e 47 -> .png"));

    EXPECT_EQ(Detect(kMp4), L"");
    EXPECT_TRUE(config.LogHas("シグネチャから形式を判定できませんでした"));
}

TEST(SignatureDetection, WithoutSectionNothingMatchesAndTheMissIsLogged)
{
    ScopedConfig config;
    EXPECT_EQ(Detect(kPng), L"");
    EXPECT_TRUE(config.LogHas("シグネチャから形式を判定できませんでした"));
}

TEST(SignatureDetection, UnreadableInputGivesNothingAndNoLogLine)
{
    ScopedConfig config("[signatures]\r\n0:00 = zero\r\n");
    // An empty stream and a null source both give "" and leave no signature log line.
    EXPECT_EQ(Detect({}), L"");
    EXPECT_EQ(zv::DetectFormatBySignature(nullptr), L"");
    EXPECT_FALSE(config.LogHas("シグネチャ"));
}

TEST(SignatureDetection, FileSourceIsDetectedToo)
{
    ScopedConfig config("[signatures]\r\n4:66747970 = mp4\r\n");
    std::wstring path = config.Dir().Write(L"clip.bin", kMp4);
    auto source = zv::InputSource::FromFile(path);
    // Detection works the same on a file source as on a stream.
    EXPECT_EQ(zv::DetectFormatBySignature(source.get()), L".mp4");
}
