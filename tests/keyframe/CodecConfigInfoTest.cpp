/*
 * Checks CodecConfig::GetVideoInfo, which reads profile, bit depth and chroma from the stored
 * codec record chosen by config.codec (avcC, hvcC, av1C or vpcC). It also copies the track's size,
 * rotation and duration into VideoInfo. Records are built by the helpers or read from fixture
 * files, and the fixture tests compare against the manifest and against every truncated prefix. A
 * profile of -1 means the record was too short or the codec unknown. Depth and chroma stay 0
 * whenever the bytes holding them are missing, even when the profile was found.
 */
#include <gtest/gtest.h>

#include <string>

#include "KfTestData.h"
#include "TestBitWriter.h"
#include "keyframe/CodecConfig.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a config holding only the codec and the raw record; the track fields keep their defaults.
zv::CodecConfig MakeConfig(zv::VideoCodec codec, Bytes record) {
    zv::CodecConfig config;
    config.codec = codec;
    config.config = std::move(record);
    return config;
}

// SPS after its NAL header byte: High 10, chroma_format_idc 1, bit_depth_luma_minus8 2.
Bytes High10Sps() {
    return zvtest::TestBitWriter().U(8, 110).U(16, 0x001E).Ue(0).Ue(1).Ue(2).Ue(2).U(1, 0).U(1, 0)
        .Ue(0).Ue(0).Ue(0).Ue(0).U(1, 0).Ue(3).Ue(2).U(1, 1).Bytes();
}

// avcC with one SPS (NAL header 0x67 plus sps) and no PPS.
Bytes AvcRecord(const Bytes& sps, uint8_t profileByte = 100) {
    // Six header bytes with the profile byte at index 1, then the SPS entry: two big-endian length
    // bytes covering the 0x67 header plus the SPS, the header itself, the SPS body, and a trailing
    // 0 for the PPS count.
    Bytes r = {1, profileByte, 0, 30, 0xFF, 0xE1};
    const size_t e = sps.size() + 1;
    r.push_back(static_cast<uint8_t>(e >> 8));
    r.push_back(static_cast<uint8_t>(e));
    r.push_back(0x67);
    r.insert(r.end(), sps.begin(), sps.end());
    r.push_back(0);
    return r;
}

// Zero-filled 23 bytes, the shortest hvcC accepted, with the reader's bytes set: the profile in
// byte 1, chroma in byte 16 and depth in byte 17.
Bytes HevcRecord(uint8_t profileByte, uint8_t chromaByte, uint8_t depthByte) {
    Bytes r(23, 0);
    r[0] = 1;
    r[1] = profileByte;
    r[16] = chromaByte;
    r[17] = depthByte;
    r[21] = 3;
    return r;
}

struct InfoCase {
    const char* name;
    zv::VideoCodec codec;
    Bytes record;
    int profile;
    int bitDepth;
    int chroma;
};

TEST(CodecConfigInfoTest, ReadsProfileDepthAndChromaFromEachRecord) {
    // In the first record, an SPS length of 1 covers only the NAL header. In the second, the
    // length byte is set to the whole record size, so the SPS would run past the end. Both fall
    // back to the record's profile byte with no depth or chroma.
    Bytes avcSpsLengthOne = {1, 77, 0, 30, 0xFF, 0xE1, 0, 1, 0x67, 0};
    Bytes avcSpsPastEnd = AvcRecord(High10Sps());
    avcSpsPastEnd[7] = static_cast<uint8_t>(avcSpsPastEnd.size());
    Bytes avcNoSets = {1, 66, 0, 30, 0xFF, 0xE0, 0, 0};
    // For avcC, a present SPS overrides the record's profile byte, as the High 10 case with byte
    // 77 shows. hvcC takes the low five bits of byte 1 as the profile (0x22 gives 2), the low two
    // bits of byte 16 as chroma, and the low three bits of byte 17 plus 8 as depth (0xFA gives 10,
    // 0xFC gives 12).
    const InfoCase cases[] = {
        {"avcC of exactly 7 bytes", zv::VideoCodec::H264, {1, 100, 0, 30, 0xFF, 0xE1, 0}, 100, 0, 0},
        {"avcC of 6 bytes", zv::VideoCodec::H264, {1, 100, 0, 30, 0xFF, 0xE1}, -1, 0, 0},
        {"avcC with a High 10 SPS", zv::VideoCodec::H264, AvcRecord(High10Sps(), 77), 110, 10, 420},
        {"avcC with a Baseline SPS", zv::VideoCodec::H264,
         AvcRecord(zvtest::TestBitWriter().U(8, 66).U(16, 0xC01E).Ue(0).Ue(0).Bytes()), 66, 8, 420},
        {"avcC whose SPS length is 1", zv::VideoCodec::H264, avcSpsLengthOne, 77, 0, 0},
        {"avcC whose SPS runs past the end", zv::VideoCodec::H264, avcSpsPastEnd, 100, 0, 0},
        {"avcC without parameter sets", zv::VideoCodec::H264, avcNoSets, 66, 0, 0},
        {"hvcC Main 4:2:0 8-bit", zv::VideoCodec::Hevc, HevcRecord(0x01, 0xFD, 0xF8), 1, 8, 420},
        {"hvcC Main10 with tier bits", zv::VideoCodec::Hevc, HevcRecord(0x22, 0xFD, 0xFA), 2, 10, 420},
        {"hvcC monochrome 12-bit", zv::VideoCodec::Hevc, HevcRecord(0x04, 0xFC, 0xFC), 4, 12, 400},
        {"hvcC 4:2:2", zv::VideoCodec::Hevc, HevcRecord(0x04, 0xFE, 0xF8), 4, 8, 422},
        {"hvcC 4:4:4", zv::VideoCodec::Hevc, HevcRecord(0x04, 0xFF, 0xF8), 4, 8, 444},
        {"hvcC of 22 bytes", zv::VideoCodec::Hevc, Bytes(22, 0xFF), -1, 0, 0},
        {"av1C 10-bit 4:2:0", zv::VideoCodec::Av1, {0x81, 0x00, 0x4C, 0x00}, 0, 10, 420},
        {"av1C monochrome 8-bit", zv::VideoCodec::Av1, {0x81, 0x00, 0x10, 0x00}, 0, 8, 400},
        {"av1C profile 2, 12-bit 4:2:2", zv::VideoCodec::Av1, {0x81, 0x40, 0x68, 0x00}, 2, 12, 422},
        {"av1C profile 1, 4:4:4", zv::VideoCodec::Av1, {0x81, 0x20, 0x00, 0x00}, 1, 8, 444},
        {"av1C subsampled in y only", zv::VideoCodec::Av1, {0x81, 0x00, 0x04, 0x00}, 0, 8, 444},
        {"av1C of 3 bytes", zv::VideoCodec::Av1, {0x81, 0x00, 0x4C}, -1, 0, 0},
        {"vpcC 8-bit 4:2:0 colocated", zv::VideoCodec::Vp9, {1, 0, 0, 0, 0, 10, 0x82, 1, 1, 1, 0, 0}, 0, 8, 420},
        {"vpcC 10-bit 4:2:2", zv::VideoCodec::Vp9, {1, 0, 0, 0, 2, 10, 0xA4}, 2, 10, 422},
        {"vpcC 4:4:4", zv::VideoCodec::Vp9, {1, 0, 0, 0, 1, 10, 0x86}, 1, 8, 444},
        {"vpcC of 6 bytes", zv::VideoCodec::Vp9, {1, 0, 0, 0, 2, 10}, -1, 0, 0},
        {"any record of an unknown codec", zv::VideoCodec::None, AvcRecord(High10Sps()), -1, 0, 0},
    };
    // av1C takes the profile from the top three bits of byte 1 and reads byte 2 as flags. 0x4C
    // sets high depth plus x and y subsampling, giving 10-bit 4:2:0, while 0x04 subsamples y alone
    // and still counts as 4:4:4. vpcC byte 6 holds the depth in its top four bits and the chroma
    // code in the next three, so 0xA4 is 10-bit with code 2, which is 4:2:2.
    for (const InfoCase& c : cases) {
        zv::CodecConfig config = MakeConfig(c.codec, c.record);
        zv::VideoInfo info;
        config.GetVideoInfo(info);
        EXPECT_EQ(c.profile, info.profile) << c.name;
        EXPECT_EQ(c.bitDepth, info.bitDepth) << c.name;
        EXPECT_EQ(c.chroma, info.chroma) << c.name;
    }
}

// The config's codec, size, rotation and duration are copied, but container must keep the value
// already set in info.
TEST(CodecConfigInfoTest, CopiesTheTrackFieldsAndLeavesTheContainerToTheReader) {
    zv::CodecConfig config = MakeConfig(zv::VideoCodec::Av1, {0x81, 0x00, 0x4C, 0x00});
    config.width = 1920;
    config.height = 1080;
    config.rotation = 270;
    config.durationSec = 12.5;
    zv::VideoInfo info;
    info.container = L"mkv";
    config.GetVideoInfo(info);
    EXPECT_EQ(zv::VideoCodec::Av1, info.codec);
    EXPECT_EQ(1920u, info.width);
    EXPECT_EQ(1080u, info.height);
    EXPECT_EQ(270u, info.rotation);
    EXPECT_EQ(12.5, info.durationSec);
    EXPECT_STREQ(L"mkv", info.container);
}

// Each fixture's stored record must give the profile, depth and chroma the manifest lists for the
// first entry of that name.
TEST(CodecConfigInfoTest, MatchesWhatTheEncoderRecordedForEachFixture) {
    const struct { const char* name; zv::VideoCodec codec; } records[] = {
        {"h264_8bit", zv::VideoCodec::H264}, {"h264_10bit", zv::VideoCodec::H264},
        {"hevc_main", zv::VideoCodec::Hevc}, {"hevc_main10", zv::VideoCodec::Hevc},
        {"av1", zv::VideoCodec::Av1}, {"vp9_p0", zv::VideoCodec::Vp9}, {"vp9_p2", zv::VideoCodec::Vp9},
    };
    for (const auto& r : records) {
        const std::vector<zvtest::VideoFixture> expected = zvtest::FixturesNamed(r.name);
        ASSERT_FALSE(expected.empty()) << r.name;
        zv::CodecConfig config = MakeConfig(r.codec, zvtest::ReadTestData(std::string("video/records/") + r.name + ".config"));
        ASSERT_FALSE(config.config.empty()) << r.name;
        zv::VideoInfo info;
        config.GetVideoInfo(info);
        EXPECT_EQ(expected[0].profile, info.profile) << r.name;
        EXPECT_EQ(expected[0].bitDepth, info.bitDepth) << r.name;
        EXPECT_EQ(expected[0].chroma, info.chroma) << r.name;
    }
}

TEST(CodecConfigInfoTest, TruncatedFixtureRecordsGiveOnlyWhatTheirBytesHold) {
    const struct { const char* name; zv::VideoCodec codec; size_t minimum; } records[] = {
        {"h264_10bit", zv::VideoCodec::H264, 7}, {"hevc_main10", zv::VideoCodec::Hevc, 23},
        {"av1", zv::VideoCodec::Av1, 4}, {"vp9_p2", zv::VideoCodec::Vp9, 7},
    };
    for (const auto& r : records) {
        const Bytes whole = zvtest::ReadTestData(std::string("video/records/") + r.name + ".config");
        ASSERT_GT(whole.size(), 8u) << r.name;
        // The avcC's first SPS needs all of its bytes before the depth is read from it.
        const size_t depthNeeds = r.codec == zv::VideoCodec::H264 ? 8 + ((size_t{whole[6]} << 8) | whole[7]) : r.minimum;
        // Every prefix, from empty to one byte short of the whole record, is tried. The profile
        // must appear exactly from r.minimum bytes on and the depth exactly from depthNeeds on,
        // e.g. 8 + 30 = 38 bytes when the SPS length is 30.
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            // An exact-size copy, so the sanitizers see any read past the cut.
            zv::CodecConfig config = MakeConfig(r.codec, Bytes(whole.begin(), whole.begin() + cut));
            config.config.shrink_to_fit();
            zv::VideoInfo info;
            config.GetVideoInfo(info);
            EXPECT_EQ(cut >= r.minimum, info.profile != -1) << r.name << " cut at " << cut;
            EXPECT_EQ(cut >= depthNeeds, info.bitDepth != 0) << r.name << " cut at " << cut;
        }
    }
}

} // namespace
