/*
 * Checks the writers that turn one stored sample plus its codec record into a standalone stream:
 * ToAnnexB for H.264 and HEVC, ToAv1Obu for AV1, and ToIvf for VP9. It also checks
 * BuildKeyFrameStream, which chooses the writer by codec and fills the KeyFrameInfo around its
 * output. Records and samples are built by hand through AvcRecord, LengthPrefixed and literal
 * bytes, or read from fixture files. MakeConfig packs a codec and a record into a CodecConfig.
 * Each test compares exact output bytes or expects a refusal, and LogCapture checks the logged
 * lines.
 */
#include <gtest/gtest.h>

#include <string>

#include "KfTestData.h"
#include "LogCapture.h"
#include "ReaderTestBytes.h"
#include "keyframe/CodecConfig.h"
#include "keyframe/CodecHeaders.h"

namespace {

using Bytes = std::vector<uint8_t>;

using zvtest::Be16;
using zvtest::Be32;
using zvtest::Cat;

// The Annex B start code the writers put before every unit.
const Bytes kStart = {0, 0, 0, 1};
// Short units told apart by their first bytes, so the expected output shows where each unit came
// from.
const Bytes kSps = {0x67, 0x64, 0x00, 0x1E, 0xAC};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kSei = {0x06, 0x05, 0x01, 0xAA};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};

// avcC: version, profile, compatibility, level, 0xFC | lengthSizeMinusOne, then the sets.
Bytes AvcRecord(int lengthSizeMinusOne, std::vector<Bytes> spss, std::vector<Bytes> ppss) {
    // Byte 5 is 0xE0 with the SPS count in its low bits; each set follows as a 16-bit length and
    // its bytes, then the PPS count byte and the PPS sets the same way.
    Bytes r = {1, 0x64, 0, 0x1E, static_cast<uint8_t>(0xFC | lengthSizeMinusOne),
               static_cast<uint8_t>(0xE0 | spss.size())};
    for (const Bytes& s : spss) r = Cat({r, Be16(s.size()), s});
    r.push_back(static_cast<uint8_t>(ppss.size()));
    for (const Bytes& p : ppss) r = Cat({r, Be16(p.size()), p});
    return r;
}

// Gives each unit a 4-byte big-endian length, the form samples take with lengthSizeMinusOne 3.
Bytes LengthPrefixed(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const Bytes& u : units) out = Cat({out, Be32(u.size()), u});
    return out;
}

// Only codec and record are set; width, height and the other fields keep their defaults.
zv::CodecConfig MakeConfig(zv::VideoCodec codec, Bytes record) {
    zv::CodecConfig config;
    config.codec = codec;
    config.config = std::move(record);
    return config;
}

TEST(AnnexBWriterTest, WritesParameterSetsThenTheSampleUnitsWithStartCodes) {
    const zv::CodecConfig config = MakeConfig(zv::VideoCodec::H264, AvcRecord(3, {kSps}, {kPps}));
    Bytes out;
    // Parameter sets from the record come first, then each unit of the sample, each behind its own
    // start code.
    ASSERT_TRUE(config.ToAnnexB(LengthPrefixed({kSei, kIdr}).data(), LengthPrefixed({kSei, kIdr}).size(), out));
    EXPECT_EQ(Cat({kStart, kSps, kStart, kPps, kStart, kSei, kStart, kIdr}), out);
}

TEST(AnnexBWriterTest, HandlesOneAndTwoByteLengthFields) {
    const Bytes oneByte = Cat({{static_cast<uint8_t>(kIdr.size())}, kIdr});
    const Bytes twoBytes = Cat({Be16(kSei.size()), kSei, Be16(kIdr.size()), kIdr});
    Bytes out;
    // lengthSizeMinusOne 0 reads 1-byte lengths and 1 reads 2-byte lengths; the records hold no
    // sets, so only the sample's units appear.
    ASSERT_TRUE(MakeConfig(zv::VideoCodec::H264, AvcRecord(0, {}, {})).ToAnnexB(oneByte.data(), oneByte.size(), out));
    EXPECT_EQ(Cat({kStart, kIdr}), out);
    ASSERT_TRUE(MakeConfig(zv::VideoCodec::H264, AvcRecord(1, {}, {})).ToAnnexB(twoBytes.data(), twoBytes.size(), out));
    EXPECT_EQ(Cat({kStart, kSei, kStart, kIdr}), out);
}

TEST(AnnexBWriterTest, SkipsZeroLengthUnitsAndKeepsEveryOtherUnitUnchanged) {
    const Bytes aud = {0x09, 0xF0};
    // Three zero lengths are dropped, and the SPS inside the sample is copied like any other unit.
    const Bytes sample = Cat({Be32(0), Be32(aud.size()), aud, Be32(0), Be32(kSps.size()), kSps, Be32(kIdr.size()), kIdr, Be32(0)});
    Bytes out;
    ASSERT_TRUE(MakeConfig(zv::VideoCodec::H264, AvcRecord(3, {}, {})).ToAnnexB(sample.data(), sample.size(), out));
    EXPECT_EQ(Cat({kStart, aud, kStart, kSps, kStart, kIdr}), out);
}

TEST(AnnexBWriterTest, WritesEveryHevcArrayInTheRecordsOrder) {
    const Bytes vps = {0x40, 0x01, 0x0C};
    const Bytes sps = {0x42, 0x01, 0x01};
    const Bytes pps1 = {0x44, 0x01, 0xC1};
    const Bytes pps2 = {0x44, 0x01, 0xC2};
    const Bytes sei = {0x4E, 0x01, 0x05};
    // hvcC: 21 header bytes, byte 21 with 3 in its low two bits for 4-byte lengths, and byte 22
    // the array count; each array is a header byte, a 16-bit unit count, then each unit with a
    // 16-bit length.
    Bytes record(21, 0);
    record[0] = 1;
    record.push_back(0xF0 | 3);  // lengthSizeMinusOne 3
    record.push_back(4);         // arrays
    record = Cat({record, {0xA0}, Be16(1), Be16(vps.size()), vps,
                     {0xA1}, Be16(1), Be16(sps.size()), sps,
                     {0xA2}, Be16(2), Be16(pps1.size()), pps1, Be16(pps2.size()), pps2,
                     {0x27}, Be16(1), Be16(sei.size()), sei});
    const Bytes idr = {0x26, 0x01, 0xAF, 0x09};
    const Bytes sample = LengthPrefixed({idr});
    Bytes out;
    ASSERT_TRUE(MakeConfig(zv::VideoCodec::Hevc, record).ToAnnexB(sample.data(), sample.size(), out));
    // All five units of the four arrays come out in record order, both units of the third array
    // included, before the sample's unit.
    EXPECT_EQ(Cat({kStart, vps, kStart, sps, kStart, pps1, kStart, pps2, kStart, sei, kStart, idr}), out);
}

TEST(AnnexBWriterTest, RefusesMalformedRecordsAndSamples) {
    const Bytes good = LengthPrefixed({kSei, kIdr});
    Bytes lastPastEnd = good;
    // good is length 4, SEI, length 5, IDR; byte 11 is the low byte of the IDR's length, so 5
    // becomes 7, two bytes more than remain.
    lastPastEnd[4 + kSei.size() + 3] += 2;
    const Bytes leftOver = Cat({good, {0, 0}});
    const Bytes allZero = Cat({Be32(0), Be32(0)});
    Bytes avcSpsPastEnd = AvcRecord(3, {kSps}, {kPps});
    // Byte 7 is the low byte of the SPS length, now 200, far more than the record holds.
    avcSpsPastEnd[7] = 200;
    Bytes avcNoPpsCount = AvcRecord(3, {kSps}, {});
    // Drops the trailing PPS count byte, which is 0 here.
    avcNoPpsCount.pop_back();
    Bytes hevcArrayPastEnd(23, 0);
    // 23 bytes up to the array count, set to 4-byte lengths and one array; the array then claims
    // one unit of 10 bytes, but only 2 follow.
    hevcArrayPastEnd[21] = 3;
    hevcArrayPastEnd[22] = 1;
    hevcArrayPastEnd = Cat({hevcArrayPastEnd, {0xA0}, Be16(1), Be16(10), {0x40, 0x01}});
    // Same header, but the single array stops after its header byte, before the unit count.
    Bytes hevcArrayHeaderCut(23, 0);
    hevcArrayHeaderCut[21] = 3;
    hevcArrayHeaderCut[22] = 1;
    hevcArrayHeaderCut.push_back(0xA0);
    // The 22-byte hvcC is one byte short of the array count; the last case pairs a valid H.264
    // record with the AV1 codec, which ToAnnexB refuses.
    const struct {
        const char* name;
        zv::VideoCodec codec;
        Bytes record;
        Bytes sample;
    } cases[] = {
        {"three-byte length fields", zv::VideoCodec::H264, AvcRecord(2, {kSps}, {kPps}), good},
        {"last unit two bytes past the end", zv::VideoCodec::H264, AvcRecord(3, {}, {}), lastPastEnd},
        {"two bytes left after the last unit", zv::VideoCodec::H264, AvcRecord(3, {}, {}), leftOver},
        {"one byte left with two-byte lengths", zv::VideoCodec::H264, AvcRecord(1, {}, {}), {0, 1, 0x65, 7}},
        {"only zero-length units", zv::VideoCodec::H264, AvcRecord(3, {}, {}), allZero},
        {"empty sample", zv::VideoCodec::H264, AvcRecord(3, {}, {}), {}},
        {"sample shorter than one length field", zv::VideoCodec::H264, AvcRecord(3, {}, {}), {0, 0, 1}},
        {"avcC of 6 bytes", zv::VideoCodec::H264, {1, 0x64, 0, 0x1E, 0xFF, 0xE0}, good},
        {"avcC SPS running past the record", zv::VideoCodec::H264, avcSpsPastEnd, good},
        {"avcC without the PPS count", zv::VideoCodec::H264, avcNoPpsCount, good},
        {"hvcC of 22 bytes", zv::VideoCodec::Hevc, Bytes(22, 0), good},
        {"hvcC unit running past the record", zv::VideoCodec::Hevc, hevcArrayPastEnd, good},
        {"hvcC array header cut", zv::VideoCodec::Hevc, hevcArrayHeaderCut, good},
        {"a codec without Annex B", zv::VideoCodec::Av1, AvcRecord(3, {}, {}), good},
    };
    for (const auto& c : cases) {
        // out starts non-empty, so each check rests on the return value alone.
        Bytes out = {0xEE};
        EXPECT_FALSE(MakeConfig(c.codec, c.record).ToAnnexB(c.sample.data(), c.sample.size(), out)) << c.name;
    }
}

TEST(Av1ObuWriterTest, LeadsWithATemporalDelimiterAndDropsTheSamplesOwn) {
    const Bytes td = {0x12, 0x00};
    const Bytes seqHeader = {0x0A, 0x03, 0x00, 0x00, 0x00};
    const Bytes frame = {0x32, 0x02, 0xAB, 0xCD};
    const Bytes configObu = {0x0A, 0x01, 0x77};
    // av1C: 4 header bytes, then the configOBUs, here one 3-byte OBU.
    const zv::CodecConfig config = MakeConfig(zv::VideoCodec::Av1, Cat({{0x81, 0x00, 0x0C, 0x00}, configObu}));
    Bytes out;
    const Bytes sample = Cat({td, seqHeader, frame});
    ASSERT_TRUE(config.ToAv1Obu(sample.data(), sample.size(), out));
    EXPECT_EQ(Cat({td, seqHeader, frame}), out) << "no configOBUs when the sample has a sequence header";
}

TEST(Av1ObuWriterTest, InsertsTheRecordsConfigObusWhenTheSampleLacksASequenceHeader) {
    const Bytes frame = {0x32, 0x02, 0xAB, 0xCD};
    const Bytes configObu = {0x0A, 0x01, 0x77};
    Bytes out;
    // With nothing after the 4 header bytes only the delimiter 12 00 is added; with one configOBU
    // it goes between the delimiter and the frame.
    ASSERT_TRUE(MakeConfig(zv::VideoCodec::Av1, {0x81, 0x00, 0x0C, 0x00}).ToAv1Obu(frame.data(), frame.size(), out));
    EXPECT_EQ(Cat({{0x12, 0x00}, frame}), out);
    ASSERT_TRUE(MakeConfig(zv::VideoCodec::Av1, Cat({{0x81, 0x00, 0x0C, 0x00}, configObu}))
                    .ToAv1Obu(frame.data(), frame.size(), out));
    EXPECT_EQ(Cat({{0x12, 0x00}, configObu, frame}), out);
}

TEST(Av1ObuWriterTest, GivesEveryObuAMinimalSizeField) {
    // A frame OBU without a size field, 200 payload bytes: written with the size C8 01.
    Bytes payload(200);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    // A tile group with an extension byte and a padded size (83 80 00 is 3).
    const Bytes tileGroup = {0x24 | 0x02, 0x48, 0x83, 0x80, 0x00, 1, 2, 3};
    const Bytes sample = Cat({tileGroup, {0x30}, payload});
    Bytes out;
    ASSERT_TRUE(MakeConfig(zv::VideoCodec::Av1, {0x81, 0, 0, 0}).ToAv1Obu(sample.data(), sample.size(), out));
    // The padded size 83 80 00 is rewritten as the single byte 03 and the extension byte is kept;
    // the frame gets the 0x02 size flag (0x30 to 0x32) and 200 as C8 01, 0x48 + 1 * 128.
    EXPECT_EQ(Cat({{0x12, 0x00}, {0x26, 0x48, 0x03, 1, 2, 3}, {0x32, 0xC8, 0x01}, payload}), out);
}

TEST(Av1ObuWriterTest, ASampleOfMillionsOfObusIsWrittenWithoutListingThem) {
    // 32 MiB of temporal delimiters, the most OBUs a sample may hold, then one frame.
    const Bytes frame = {0x32, 0x02, 0xAB, 0xCD};
    Bytes sample(33554432 - frame.size(), 0x00);
    // Even bytes 0x12, odd bytes 0: 33554428 bytes make 16777214 two-byte delimiters, and the
    // frame brings the sample to exactly 33554432 bytes.
    for (size_t i = 0; i < sample.size(); i += 2) sample[i] = 0x12;
    sample.insert(sample.end(), frame.begin(), frame.end());
    Bytes out;
    ASSERT_TRUE(MakeConfig(zv::VideoCodec::Av1, {0x81, 0, 0, 0}).ToAv1Obu(sample.data(), sample.size(), out));
    // All the sample's delimiters are dropped, leaving the one written first and the frame.
    EXPECT_EQ(Cat({{0x12, 0x00}, frame}), out);
}

TEST(Av1ObuWriterTest, RefusesMalformedObus) {
    // 0xB2 is 0x32 with the forbidden top bit set, and 0x36 sets the extension flag with no byte
    // following; a sample holding only a delimiter, or nothing, is refused too.
    const struct { const char* name; Bytes sample; Bytes record; } cases[] = {
        {"forbidden bit set", {0xB2, 0x00}, {0x81, 0, 0, 0}},
        {"forbidden bit in a later OBU", {0x32, 0x01, 0xAA, 0x80}, {0x81, 0, 0, 0}},
        {"extension byte missing", {0x36}, {0x81, 0, 0, 0}},
        {"size field missing", {0x32}, {0x81, 0, 0, 0}},
        {"size field cut", {0x32, 0x80}, {0x81, 0, 0, 0}},
        {"eighth size byte with its top bit set", {0x32, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0}, {0x81, 0, 0, 0}},
        {"payload past the end", {0x32, 0x05, 1, 2, 3, 4}, {0x81, 0, 0, 0}},
        {"temporal delimiter only", {0x12, 0x00}, {0x81, 0, 0, 0}},
        {"empty sample, no configOBUs", {}, {0x81, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_FALSE(MakeConfig(zv::VideoCodec::Av1, c.record).ToAv1Obu(c.sample.data(), c.sample.size(), out)) << c.name;
    }
}

TEST(IvfWriterTest, WrapsTheFrameInAOneFrameIvfFile) {
    zv::CodecConfig config = MakeConfig(zv::VideoCodec::Vp9, {});
    config.width = 1920;
    config.height = 1080;
    Bytes frame(1000);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
    Bytes out;
    ASSERT_TRUE(config.ToIvf(frame.data(), frame.size(), out));
    // 1044 = 32-byte file header + 12-byte frame header + the 1000-byte frame.
    ASSERT_EQ(1044u, out.size());
    // Bytes 12 to 15 are width and height as little-endian 16-bit values, 1920 = 0x0780 and 1080 =
    // 0x0438; the frame header at byte 32 starts with the frame size 1000 = 0x03E8.
    const Bytes header = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '9', '0', 0x80, 0x07, 0x38, 0x04,
                          30, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                          0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(header, Bytes(out.begin(), out.begin() + 44));
    EXPECT_EQ(frame, Bytes(out.begin() + 44, out.end()));
}

TEST(IvfWriterTest, WritesZeroForASizeThatDoesNotFit16Bits) {
    zv::CodecConfig config = MakeConfig(zv::VideoCodec::Vp9, {});
    config.width = 70000;
    config.height = 65535;
    const Bytes frame = {0x82, 0x49};
    Bytes out;
    ASSERT_TRUE(config.ToIvf(frame.data(), frame.size(), out));
    // 70000 needs more than 16 bits, so the width field is 0, while 65535 still fits as FF FF.
    EXPECT_EQ(0, out[12]);
    EXPECT_EQ(0, out[13]);
    EXPECT_EQ(0xFF, out[14]);
    EXPECT_EQ(0xFF, out[15]);

    // 65536 is the smallest width that no longer fits, and it is written as 0 too.
    config.width = 65536;
    ASSERT_TRUE(config.ToIvf(frame.data(), frame.size(), out));
    EXPECT_EQ(0, out[12]);
    EXPECT_EQ(0, out[13]);
}

TEST(IvfWriterTest, RefusesAnEmptyFrameAndLeavesTheOutputEmpty) {
    Bytes out = {1, 2, 3};
    // A null pointer with length 0 is refused, and out, which held 3 bytes, ends up empty.
    EXPECT_FALSE(MakeConfig(zv::VideoCodec::Vp9, {}).ToIvf(nullptr, 0, out));
    EXPECT_TRUE(out.empty());
}

TEST(PutLe16Test, AppendsLowByteThenHighByte) {
    Bytes out = {9};
    zv::PutLe16(out, 0x0438);
    EXPECT_EQ(Bytes({9, 0x38, 0x04}), out);
}

TEST(BuildKeyFrameStreamTest, FillsTheRecordForEachCodec) {
    const Bytes annexBSample = LengthPrefixed({kIdr});
    const Bytes av1Sample = {0x32, 0x01, 0x55};
    const Bytes vp9Frame = {0x82, 0x49, 0x83, 0x42, 0x00};
    const struct {
        zv::VideoCodec codec;
        Bytes record;
        Bytes sample;
        const wchar_t* format;
        const wchar_t* extension;
    } cases[] = {
        {zv::VideoCodec::H264, AvcRecord(3, {kSps}, {kPps}), annexBSample, L"h264", L".h264"},
        {zv::VideoCodec::Hevc, Cat({Bytes(21, 0), {0xF3, 0}}), annexBSample, L"hevc", L".hevc"},
        {zv::VideoCodec::Av1, {0x81, 0x00, 0x0C, 0x00}, av1Sample, L"obu", L".obu"},
        {zv::VideoCodec::Vp9, {1, 0, 0, 0, 0, 10, 0x82}, vp9Frame, L"ivf", L".ivf"},
    };
    for (const auto& c : cases) {
        zv::CodecConfig config = MakeConfig(c.codec, c.record);
        config.width = 64;
        config.height = 48;
        config.rotation = 90;
        config.durationSec = 2.0;
        zv::KeyFrameInfo info;
        info.container = L"mp4";
        info.stream = {0xEE};
        // 4096 and 1.6 pass straight through to fileOffset and timeSec.
        ASSERT_EQ(zv::kf::kOk, config.BuildKeyFrameStream(c.sample, 4096, 1.6, info)) << c.format;
        EXPECT_STREQ(c.format, info.format);
        EXPECT_STREQ(c.extension, info.extension);
        EXPECT_EQ(4096u, info.fileOffset) << c.format;
        EXPECT_EQ(1.6, info.timeSec) << c.format;
        EXPECT_EQ(c.codec, info.codec) << c.format;
        EXPECT_EQ(64u, info.width) << c.format;
        EXPECT_EQ(90u, info.rotation) << c.format;
        EXPECT_STREQ(L"mp4", info.container) << "the reader sets the container, not the writer";
        Bytes expected;
        // The expected stream is what the matching writer gives on its own, so BuildKeyFrameStream
        // must choose the writer by codec and add nothing around its output.
        ASSERT_TRUE(c.codec == zv::VideoCodec::Vp9 ? config.ToIvf(c.sample.data(), c.sample.size(), expected)
                    : c.codec == zv::VideoCodec::Av1 ? config.ToAv1Obu(c.sample.data(), c.sample.size(), expected)
                                                     : config.ToAnnexB(c.sample.data(), c.sample.size(), expected));
        EXPECT_EQ(expected, info.stream) << c.format;
    }
}

TEST(BuildKeyFrameStreamTest, TheVp9FrameHeaderOverridesTheRecord) {
    // vpcC says profile 0, 8-bit 4:2:0; the key frame is profile 2, 10-bit.
    const Bytes frame = {0x92, 0x49, 0x83, 0x42, 0x08, 0x00};
    zv::KeyFrameInfo info;
    // Profile, bit depth and chroma come from the key frame's header, not from the record.
    ASSERT_EQ(zv::kf::kOk, MakeConfig(zv::VideoCodec::Vp9, {1, 0, 0, 0, 0, 10, 0x82}).BuildKeyFrameStream(frame, 0, 0.0, info));
    EXPECT_EQ(2, info.profile);
    EXPECT_EQ(10, info.bitDepth);
    EXPECT_EQ(420, info.chroma);
}

TEST(BuildKeyFrameStreamTest, AFailedWriterStillLeavesFormatExtensionAndLogsOneLine) {
    zvtest::LogCapture log;
    zv::KeyFrameInfo info;
    info.stream = {1, 2, 3};
    const Bytes sample = LengthPrefixed({kIdr});
    // lengthSizeMinusOne 2 makes ToAnnexB refuse the sample; the 9 bytes logged are the 4-byte
    // length plus the 5-byte IDR.
    EXPECT_EQ(zv::kf::kFail, MakeConfig(zv::VideoCodec::H264, AvcRecord(2, {kSps}, {kPps})).BuildKeyFrameStream(sample, 99, 0.4, info));
    EXPECT_STREQ(L"h264", info.format);
    EXPECT_STREQ(L".h264", info.extension);
    EXPECT_EQ(99u, info.fileOffset);
    // 100 is the record's profile byte, 0x64.
    EXPECT_EQ(100, info.profile) << "the stream information is filled before the writer runs";
    EXPECT_NE(std::string::npos, log.Text().find("キーフレーム: H.264 のサンプルを組み立てられません (9 バイト)"))
        << log.Text();

    // An empty VP9 frame fails in ToIvf; format is still set and the stream ends up empty.
    EXPECT_EQ(zv::kf::kFail, MakeConfig(zv::VideoCodec::Vp9, {}).BuildKeyFrameStream(Bytes(), 0, 0.0, info));
    EXPECT_STREQ(L"ivf", info.format);
    EXPECT_TRUE(info.stream.empty());
}

TEST(BuildKeyFrameStreamTest, AnUnknownCodecFailsWithItsDisplayName) {
    zvtest::LogCapture log;
    zv::KeyFrameInfo info;
    // VideoCodec::None has no writer: format stays empty, and the log names the codec's display
    // name with the 5-byte size.
    EXPECT_EQ(zv::kf::kFail, MakeConfig(zv::VideoCodec::None, {}).BuildKeyFrameStream(Bytes(5, 0), 0, 0.0, info));
    EXPECT_STREQ(L"", info.format);
    EXPECT_NE(std::string::npos, log.Text().find("キーフレーム: 不明 のサンプルを組み立てられません (5 バイト)"))
        << log.Text();
}

TEST(AnnexBWriterTest, ACutFixtureSampleIsAcceptedOnlyAtAUnitBoundary) {
    const struct { const char* name; zv::VideoCodec codec; } cases[] = {
        {"h264_10bit", zv::VideoCodec::H264}, {"hevc_main10", zv::VideoCodec::Hevc},
    };
    for (const auto& c : cases) {
        const zv::CodecConfig config =
            MakeConfig(c.codec, zvtest::ReadTestData(std::string("video/records/") + c.name + ".config"));
        const Bytes sample = zvtest::ReadTestData(std::string("video/records/") + c.name + ".sample");
        ASSERT_GT(sample.size(), 8u) << c.name;
        // boundary[n] is true where the first n bytes end exactly after a whole unit.
        std::vector<bool> boundary(sample.size() + 1, false);
        // Each step moves pos past one 4-byte big-endian length and its unit and marks the end;
        // the fixture must consist of whole units.
        for (size_t pos = 0; sample.size() - pos >= 4;) {
            pos += 4 + ((size_t{sample[pos]} << 24) | (size_t{sample[pos + 1]} << 16) |
                        (size_t{sample[pos + 2]} << 8) | sample[pos + 3]);
            ASSERT_LE(pos, sample.size()) << c.name;
            boundary[pos] = true;
        }
        // Every prefix from 1 byte to the whole sample is tried; ToAnnexB must succeed exactly at
        // unit ends, where the prefix is itself a shorter valid sample.
        for (size_t cut = 1; cut <= sample.size(); ++cut) {
            // An exact-size copy, so the sanitizers see any read past the cut.
            const Bytes part(sample.begin(), sample.begin() + cut);
            Bytes out;
            EXPECT_EQ(boundary[cut], config.ToAnnexB(part.data(), part.size(), out)) << c.name << " cut at " << cut;
        }
    }
}

TEST(BuildKeyFrameStreamTest, BuildsAStreamFromEachFixturesFirstKeyFrame) {
    const struct {
        const char* name;
        zv::VideoCodec codec;
        Bytes prefix;  // how the stream must begin
    } cases[] = {
        {"h264_8bit", zv::VideoCodec::H264, {0, 0, 0, 1, 0x67}},
        {"h264_10bit", zv::VideoCodec::H264, {0, 0, 0, 1, 0x67, 110}},
        {"hevc_main", zv::VideoCodec::Hevc, {0, 0, 0, 1, 0x40, 0x01}},
        {"hevc_main10", zv::VideoCodec::Hevc, {0, 0, 0, 1, 0x40, 0x01}},
        {"av1", zv::VideoCodec::Av1, {0x12, 0x00, 0x0A}},
        {"vp9_p0", zv::VideoCodec::Vp9, {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '9', '0', 64, 0, 48, 0}},
        {"vp9_p2", zv::VideoCodec::Vp9, {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '9', '0', 64, 0, 48, 0}},
    };
    for (const auto& c : cases) {
        // The fixture list gives the width, height, profile, bit depth and chroma the stream must
        // report.
        const std::vector<zvtest::VideoFixture> expected = zvtest::FixturesNamed(c.name);
        ASSERT_FALSE(expected.empty()) << c.name;
        zv::CodecConfig config = MakeConfig(c.codec, zvtest::ReadTestData(std::string("video/records/") + c.name + ".config"));
        config.width = expected[0].width;
        config.height = expected[0].height;
        const Bytes sample = zvtest::ReadTestData(std::string("video/records/") + c.name + ".sample");
        ASSERT_FALSE(sample.empty()) << c.name;
        zv::KeyFrameInfo info;
        ASSERT_EQ(zv::kf::kOk, config.BuildKeyFrameStream(sample, 48, 0.0, info)) << c.name;
        ASSERT_GE(info.stream.size(), c.prefix.size()) << c.name;
        // H.264 begins with a start code and 0x67, the first byte of kSps above; HEVC with 40 01;
        // AV1 with 12 00 then 0A, the first byte of the sequence header used earlier; VP9 with an
        // IVF header whose width and height read 64 and 48.
        EXPECT_EQ(c.prefix, Bytes(info.stream.begin(), info.stream.begin() + c.prefix.size())) << c.name;
        EXPECT_EQ(expected[0].profile, info.profile) << c.name;
        EXPECT_EQ(expected[0].bitDepth, info.bitDepth) << c.name;
        EXPECT_EQ(expected[0].chroma, info.chroma) << c.name;
        if (c.codec == zv::VideoCodec::Vp9) {
            // The VP9 stream is the frame plus the 44 bytes of IVF file and frame header.
            EXPECT_EQ(sample.size() + 44, info.stream.size()) << c.name;
        }
    }
}

} // namespace
