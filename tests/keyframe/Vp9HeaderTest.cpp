/*
 * Checks that ParseVp9FrameHeader fills profile, bit depth and chroma from a VP9 uncompressed
 * header. The headers are built bit by bit with TestBitWriter, and two recorded fixture frames are
 * also read. Key frames give all three values and an inter frame gives only its profile. A bad
 * marker, show_existing_frame, a wrong sync code or a cut header is expected to give profile -1.
 */
#include <gtest/gtest.h>

#include <string>

#include "KfTestData.h"
#include "TestBitWriter.h"
#include "keyframe/CodecHeaders.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zvtest::TestBitWriter;

// frame_marker, profile bits (low first), the reserved bit of profile 3, show_existing_frame 0.
TestBitWriter FrameStart(int profile) {
    TestBitWriter w;
    // frame_marker 2, then the profile's low bit before its high bit, so profile 2 writes 0 then
    // 1.
    w.U(2, 2).U(1, profile & 1).U(1, profile >> 1);
    if (profile == 3) w.U(1, 0);
    return w.U(1, 0);
}

// A key frame up to its colour bits.
TestBitWriter KeyFrameStart(int profile) {
    // frame_type 0 (key), show_frame 1, error_resilient_mode 0, then the 24-bit sync code; for
    // profiles 0 to 2 this is 32 bits, so RawBytes ends right after the sync code.
    return FrameStart(profile).U(1, 0).U(1, 1).U(1, 0).U(24, 0x498342);
}

struct Vp9Case {
    const char* name;
    Bytes frame;
    int profile;
    int bitDepth;
    int chroma;
};

TEST(Vp9FrameHeaderTest, ReadsProfileDepthAndChromaOfKeyFrames) {
    // Profiles 2 and 3 start with ten_or_twelve_bit (0 gives 10, 1 gives 12), then a 3-bit
    // color_space, where 7 (RGB) has no range bit. Profiles 1 and 3 then add subsampling_x and
    // subsampling_y: 1,0 is 422, 0,0 is 444, 1,1 is 420, and the profile 3 case's 0,1 is expected
    // as 444.
    const Vp9Case cases[] = {
        {"profile 0, BT.601", KeyFrameStart(0).U(3, 1).U(1, 0).Bytes(), 0, 8, 420},
        {"profile 2, 10-bit, color_space 2", KeyFrameStart(2).U(1, 0).U(3, 2).U(1, 0).Bytes(), 2, 10, 420},
        {"profile 2, 12-bit", KeyFrameStart(2).U(1, 1).U(3, 2).U(1, 1).Bytes(), 2, 12, 420},
        {"profile 1, RGB", KeyFrameStart(1).U(3, 7).Bytes(), 1, 8, 444},
        {"profile 1, 4:2:2", KeyFrameStart(1).U(3, 1).U(1, 0).U(1, 1).U(1, 0).U(1, 0).Bytes(), 1, 8, 422},
        {"profile 1, 4:4:4 YUV", KeyFrameStart(1).U(3, 1).U(1, 0).U(1, 0).U(1, 0).U(1, 0).Bytes(), 1, 8, 444},
        {"profile 1, 4:2:0 flagged", KeyFrameStart(1).U(3, 1).U(1, 0).U(1, 1).U(1, 1).U(1, 0).Bytes(), 1, 8, 420},
        {"profile 3, 12-bit 4:4:0", KeyFrameStart(3).U(1, 1).U(3, 1).U(1, 0).U(1, 0).U(1, 1).U(1, 0).Bytes(), 3, 12, 444},
        {"inter frame gives its profile only", FrameStart(2).U(1, 1).Bytes(), 2, 0, 0},
        {"frame marker 3 (first byte C0)", {0xC0, 0, 0, 0, 0, 0, 0, 0}, -1, 0, 0},
        {"empty frame", {}, -1, 0, 0},
        {"show_existing_frame", TestBitWriter().U(2, 2).U(2, 0).U(1, 1).U(3, 0).Bytes(), -1, 0, 0},
        {"wrong sync code", FrameStart(0).U(1, 0).U(1, 1).U(1, 0).U(24, 0x498343).U(3, 1).U(1, 0).Bytes(), -1, 0, 0},
        {"cut inside the sync code", FrameStart(0).U(1, 0).U(1, 1).U(1, 0).U(8, 0x49).RawBytes(), -1, 0, 0},
        {"cut right after the sync code", KeyFrameStart(0).RawBytes(), -1, 0, 0},
        {"profile 2 cut right after the sync code", KeyFrameStart(2).RawBytes(), -1, 0, 0},
    };
    for (const Vp9Case& c : cases) {
        zv::VideoInfo info;
        zv::ParseVp9FrameHeader(c.frame.data(), c.frame.size(), info);
        EXPECT_EQ(c.profile, info.profile) << c.name;
        EXPECT_EQ(c.bitDepth, info.bitDepth) << c.name;
        EXPECT_EQ(c.chroma, info.chroma) << c.name;
    }
}

TEST(Vp9FrameHeaderTest, ReadsTheFixturesKeyFrames) {
    for (const char* name : {"vp9_p0", "vp9_p2"}) {
        const std::vector<zvtest::VideoFixture> expected = zvtest::FixturesNamed(name);
        ASSERT_FALSE(expected.empty()) << name;
        const Bytes frame = zvtest::ReadTestData(std::string("video/records/") + name + ".sample");
        ASSERT_FALSE(frame.empty()) << name;
        zv::VideoInfo info;
        zv::ParseVp9FrameHeader(frame.data(), frame.size(), info);
        EXPECT_EQ(expected[0].profile, info.profile) << name;
        EXPECT_EQ(expected[0].bitDepth, info.bitDepth) << name;
        EXPECT_EQ(expected[0].chroma, info.chroma) << name;
    }
}

} // namespace
