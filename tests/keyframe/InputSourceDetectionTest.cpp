// Detection through zv::InputSource, the product's ByteSource (Windows build only).
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "support/FakeStream.h"
#include "KfTestData.h"
#include "engine/InputSource.h"
#include "keyframe/KeyFrameTypes.h"

namespace {

TEST(InputSourceDetectionTest, DetectsTheContainerOfAFileSource) {
    // Each case pairs a fixture under the video data directory with the container kind that
    // detection must report, one per supported container family.
    const struct { const wchar_t* file; zv::ContainerKind kind; } cases[] = {
        {L"h264_8bit.mp4", zv::Mp4}, {L"vp9_p2.webm", zv::Matroska}, {L"hevc_main10.m2ts", zv::TransportStream},
    };
    for (const auto& c : cases) {
        auto source = zv::InputSource::FromFile(std::wstring(ZV_TEST_DATA_DIR) + L"/video/" + c.file);
        // The wide file name is narrowed byte by byte only for the failure message, which is exact
        // for these ASCII names.
        EXPECT_EQ(c.kind, source->DetectContainer()) << std::string(c.file, c.file + wcslen(c.file));
    }
}

TEST(InputSourceDetectionTest, DetectsTheContainerOfANamelessStreamAndReadsOnce) {
    zvtest::FakeStream* stream = zvtest::FakeStream::Create(zvtest::ReadTestData("video/h264_8bit.ts"));
    auto source = zv::InputSource::FromStream(stream);
    // The test's own reference is dropped here, so the later ReadCalls query relies on the source
    // still holding the stream.
    stream->Release();
    EXPECT_EQ(zv::TransportStream, source->DetectContainer());
    // Detection must settle the container from a single read of the stream.
    EXPECT_EQ(1u, stream->ReadCalls());
}

TEST(InputSourceDetectionTest, AStreamWithoutAKnownSizeIsUnknownWithoutARead) {
    zvtest::FakeStream* stream = zvtest::FakeStream::Create(zvtest::ReadTestData("video/av1.mkv"));
    // A failing size query leaves the size unknown, and detection must then answer Unknown without
    // reading at all.
    stream->FailStat(E_FAIL, true);
    auto source = zv::InputSource::FromStream(stream);
    stream->Release();
    EXPECT_EQ(zv::Unknown, source->DetectContainer());
    EXPECT_EQ(0u, stream->ReadCalls());
}

} // namespace
#endif
