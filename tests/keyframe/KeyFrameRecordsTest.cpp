/*
 * Checks the plain key-frame record types: how CodecName maps numeric codes to names, how
 * KeyFrameInfo::Reset restores every field, and the fixed numeric values and size of
 * ContainerKind.
 */
#include <gtest/gtest.h>

#include <cwchar>

#include "keyframe/KeyFrameTypes.h"

namespace {

TEST(CodecNameTest, NamesEachCodecAndCallsAnythingElseUnknown) {
    // Codes 1 to 4 have names; 0, 5 and the largest 32-bit value all give the unknown name.
    const struct { uint32_t code; const wchar_t* name; } cases[] = {
        {0, L"不明"}, {1, L"H.264"}, {2, L"HEVC"}, {3, L"AV1"}, {4, L"VP9"}, {5, L"不明"}, {0xFFFFFFFFu, L"不明"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.name, zv::CodecName(c.code)) << c.code;
    }
}

TEST(KeyFrameRecordsTest, ResetRestoresEveryFieldAndReleasesTheStream) {
    zv::KeyFrameInfo info;
    info.codec = zv::VideoCodec::Hevc;
    info.container = L"mp4";
    info.width = 64;
    info.height = 48;
    info.profile = 2;
    info.bitDepth = 10;
    info.chroma = 420;
    info.rotation = 90;
    info.durationSec = 2.0;
    info.stream.assign(1000, 0xAB);
    info.format = L"hevc";
    info.extension = L".hevc";
    info.fileOffset = 77;
    info.timeSec = 1.2;

    // Every field set above must return to its default, including the profile's -1.
    info.Reset();

    EXPECT_EQ(zv::VideoCodec::None, info.codec);
    EXPECT_STREQ(L"", info.container);
    EXPECT_EQ(0u, info.width);
    EXPECT_EQ(0u, info.height);
    EXPECT_EQ(-1, info.profile);
    EXPECT_EQ(0, info.bitDepth);
    EXPECT_EQ(0, info.chroma);
    EXPECT_EQ(0u, info.rotation);
    EXPECT_EQ(0.0, info.durationSec);
    EXPECT_TRUE(info.stream.empty());
    // A zero capacity shows that Reset frees the stream's buffer rather than only clearing it.
    EXPECT_EQ(0u, info.stream.capacity());
    EXPECT_STREQ(L"", info.format);
    EXPECT_STREQ(L"", info.extension);
    EXPECT_EQ(0u, info.fileOffset);
    EXPECT_EQ(0.0, info.timeSec);
}

TEST(KeyFrameRecordsTest, ContainerKindsHaveTheirFixedValues) {
    EXPECT_EQ(0, zv::Unknown);
    EXPECT_EQ(1, zv::Mp4);
    EXPECT_EQ(2, zv::Matroska);
    EXPECT_EQ(3, zv::TransportStream);
    // The enumeration must stay 4 bytes wide alongside its fixed numeric values.
    EXPECT_EQ(4u, sizeof(zv::ContainerKind));
}

} // namespace
