// Probe and extraction through zv::InputSource, the product's ByteSource (Windows build only).
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "support/FakeStream.h"
#include "KfTestData.h"
#include "engine/InputSource.h"
#include "keyframe/KeyFrameTypes.h"

namespace {

TEST(InputSourceKeyFrameTest, FileAndNamelessStreamGiveTheSameKeyFrame) {
    // The same bytes feed both sources, so any difference in the results comes from how each
    // source reaches them.
    const std::vector<uint8_t> bytes = zvtest::ReadTestData("video/h264_8bit.mkv");
    zvtest::FakeStream* stream = zvtest::FakeStream::Create(bytes);
    auto fromStream = zv::InputSource::FromStream(stream);
    stream->Release();
    auto fromFile = zv::InputSource::FromFile(std::wstring(ZV_TEST_DATA_DIR) + L"/video/h264_8bit.mkv");

    // Both sources go through the same probe and extraction, and each ASSERT stops the test at the
    // first source that fails.
    for (zv::InputSource* source : {fromFile.get(), fromStream.get()}) {
        zv::VideoInfo info;
        ASSERT_EQ(S_OK, source->ProbeVideo(info));
        EXPECT_EQ(zv::VideoCodec::H264, info.codec);
        EXPECT_STREQ(L"mkv", info.container);
        zv::KeyFrameInfo frame;
        ASSERT_EQ(S_OK, source->ExtractKeyFrame(0.5, frame));
        EXPECT_EQ(3534u, frame.fileOffset);  // as recorded in tests/data/video/keyframes.txt
        // The extracted stream must match, byte for byte, the stored expected stream for this
        // fixture at position 0.5.
        EXPECT_EQ(zvtest::ReadTestData("video/expected/h264_8bit_mkv_0.5.h264"), frame.stream);
    }
}

TEST(InputSourceKeyFrameTest, AStreamOfUnknownSizeIsNotSupported) {
    zvtest::FakeStream* stream = zvtest::FakeStream::Create(zvtest::ReadTestData("video/h264_8bit.mp4"));
    // With the size query failing, extraction must refuse with ERROR_NOT_SUPPORTED instead of
    // trying to read.
    stream->FailStat(E_FAIL, true);
    auto source = zv::InputSource::FromStream(stream);
    stream->Release();
    zv::KeyFrameInfo frame;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED), source->ExtractKeyFrame(0.5, frame));
}

} // namespace
#endif
