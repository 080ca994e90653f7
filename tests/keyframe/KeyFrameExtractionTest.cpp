/*
 * Checks probing and key-frame extraction over in-memory sources against recorded expectations.
 * The main test joins each row of keyframes.txt to its manifest fixture by file name, probes the
 * file, extracts at the row's position, and compares the format fields, offset, time and exact
 * stream bytes with a stored file. Further tests patch the rotation matrix of an MP4 track header,
 * and push positions past both ends of the range, including NaN and the infinities. A last test
 * feeds a PNG header to check that unrecognised input resets every output and logs nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "KfTestData.h"
#include "ReaderTestBytes.h"
#include "keyframe/KeyFrameExtraction.h"
#include "keyframe/MemoryByteSource.h"

namespace {

using namespace zvtest;

// One line of tests/data/video/keyframes.txt (tools/make-keyframe-expectations.sh).
struct ExpectedKeyFrame {
    std::string file;
    // Kept as text because it forms part of the expected stream's file name; std::stod turns it
    // into a number only for extraction.
    std::string position;
    std::string format;
    uint64_t fileOffset = 0;
    double timeSec = 0;
    size_t streamBytes = 0;
};

// Fields are whitespace-separated, in the struct's order. Blank lines and '#' lines are skipped,
// and a line that does not yield all six fields is dropped silently, which the row-count assertion
// in the main test would then catch.
std::vector<ExpectedKeyFrame> LoadExpectedKeyFrames() {
    const Bytes bytes = ReadTestData("video/keyframes.txt");
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    std::vector<ExpectedKeyFrame> rows;
    std::string line;
    while (std::getline(text, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ExpectedKeyFrame row;
        if (fields >> row.file >> row.position >> row.format >> row.fileOffset >> row.timeSec >> row.streamBytes) {
            rows.push_back(row);
        }
    }
    return rows;
}

// Any name other than the four manifest names maps to None, so a misspelt codec shows up as a
// mismatch rather than as an error.
zv::VideoCodec CodecOf(const std::string& name) {
    if (name == "H264") return zv::VideoCodec::H264;
    if (name == "Hevc") return zv::VideoCodec::Hevc;
    if (name == "Av1") return zv::VideoCodec::Av1;
    if (name == "Vp9") return zv::VideoCodec::Vp9;
    return zv::VideoCodec::None;
}

// Keeps only the low byte of each wide character, which gives the same text for the ASCII strings
// compared here.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}

// Example: file h264_8bit.mkv, position 0.5 and format h264 give
// video/expected/h264_8bit_mkv_0.5.h264. Every dot in the file name becomes an underscore, while
// the dot in the position stays.
std::string ExpectedStreamPath(const ExpectedKeyFrame& row) {
    std::string name = row.file;
    for (char& c : name) {
        if (c == '.') c = '_';
    }
    return "video/expected/" + name + "_" + row.position + "." + row.format;
}

// What the container itself records of the format: a transport stream has no HEVC format,
// and a Matroska VP9 track gives it only from a key frame's header.
bool FormatKnown(const VideoFixture& f, bool probing) {
    if (f.container == "ts") return f.codec == "H264";
    if (f.container == "mkv" && f.codec == "Vp9") return !probing;
    return true;
}

void ExpectFormat(const VideoFixture& f, bool probing, const zv::VideoInfo& info) {
    EXPECT_EQ(CodecOf(f.codec), info.codec);
    EXPECT_EQ(f.container, Narrow(info.container));
    // A transport stream reports neither size nor duration, so width, height and duration are
    // expected to be zero; every other fixture is 2 s long.
    const bool sized = f.container != "ts";
    EXPECT_EQ(sized ? f.width : 0u, info.width);
    EXPECT_EQ(sized ? f.height : 0u, info.height);
    const bool known = FormatKnown(f, probing);
    EXPECT_EQ(known ? f.profile : -1, info.profile);
    EXPECT_EQ(known ? f.bitDepth : 0, info.bitDepth);
    EXPECT_EQ(known ? f.chroma : 0, info.chroma);
    // No fixture is rotated; rotation is covered separately by patching the MP4 track header.
    EXPECT_EQ(0u, info.rotation);
    EXPECT_NEAR(sized ? 2.0 : 0.0, info.durationSec, 1e-9);
}

TEST(KeyFrameExtractionTest, EveryFixtureGivesItsFormatAndTheRecordedKeyFrames) {
    const std::vector<VideoFixture> fixtures = LoadVideoManifest();
    const std::vector<ExpectedKeyFrame> expected = LoadExpectedKeyFrames();
    ASSERT_FALSE(fixtures.empty());
    // Each fixture contributes exactly three expected rows, one per recorded position.
    ASSERT_EQ(fixtures.size() * 3, expected.size());
    zv::KeyFrameInfo out;  // reused: every extraction replaces its whole content
    for (const ExpectedKeyFrame& row : expected) {
        SCOPED_TRACE(row.file + " at " + row.position);
        const VideoFixture* fixture = nullptr;
        for (const VideoFixture& f : fixtures) {
            // There is no break, so if two manifest lines shared a file name, the last one would
            // be used.
            if (f.file == row.file) fixture = &f;
        }
        ASSERT_NE(nullptr, fixture);
        zv::MemoryByteSource source(ReadTestData("video/" + row.file));
        ASSERT_GT(source.Size(), 0u);

        zv::VideoInfo info;
        ASSERT_EQ(zv::kf::kOk, zv::ProbeVideo(source, info));
        // Passing true judges the probe only by what the container itself records.
        ExpectFormat(*fixture, true, info);

        ASSERT_EQ(zv::kf::kOk, zv::ExtractKeyFrame(source, std::stod(row.position), out));
        // Passing false allows the key frame's own header to supply format details that the
        // container lacked.
        ExpectFormat(*fixture, false, out);
        EXPECT_EQ(row.format, Narrow(out.format));
        EXPECT_EQ("." + row.format, Narrow(out.extension));
        EXPECT_EQ(row.fileOffset, out.fileOffset);
        EXPECT_NEAR(row.timeSec, out.timeSec, 1e-6);
        EXPECT_EQ(row.streamBytes, out.stream.size());
        EXPECT_EQ(ReadTestData(ExpectedStreamPath(row)), out.stream);
    }
}

// The tkhd matrix of a copy of an MP4 fixture set to (a, b, c, d).
Bytes WithRotationMatrix(Bytes file, int32_t a, int32_t b, int32_t c, int32_t d) {
    const Bytes type = Text("tkhd");
    const auto at = std::search(file.begin(), file.end(), type.begin(), type.end());
    // An empty result means the fixture has no tkhd.
    if (at == file.end()) return {};
    // Skips the four type bytes, landing on the tkhd version byte.
    const size_t payload = static_cast<size_t>(at - file.begin()) + 4;
    // Version 1 uses 64-bit times and duration, so the fixed fields before the matrix area take 36
    // bytes instead of 24.
    const size_t f = payload + (file[payload] == 1 ? 36 : 24);
    // Relative to f, the matrix starts at 16. The values a and b are its first two entries, and c
    // and d sit at 28 and 32, skipping the entry at 24.
    const std::pair<size_t, int32_t> values[] = {{16, a}, {20, b}, {28, c}, {32, d}};
    for (const auto& [offset, value] : values) {
        // Values are 16.16 fixed point, written big-endian, so 0x10000 is 1.0 and -0x10000 is
        // -1.0.
        const Bytes be = Be32(static_cast<uint32_t>(value));
        std::copy(be.begin(), be.end(), file.begin() + static_cast<ptrdiff_t>(f + offset));
    }
    return file;
}

TEST(KeyFrameExtractionTest, Mp4RotationComesFromTheTrackHeaderMatrix) {
    const Bytes original = ReadTestData("video/h264_8bit.mp4");
    // The last case is a horizontal mirror with no turn, which must still give rotation 0.
    const struct {
        int32_t a, b, c, d;
        uint32_t rotation;
    } cases[] = {
        {0, 0x10000, -0x10000, 0, 90},
        {-0x10000, 0, 0, -0x10000, 180},
        {0, -0x10000, 0x10000, 0, 270},
        {-0x10000, 0, 0, 0x10000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        zv::MemoryByteSource source(WithRotationMatrix(original, c.a, c.b, c.c, c.d));
        zv::VideoInfo info;
        ASSERT_EQ(zv::kf::kOk, zv::ProbeVideo(source, info));
        EXPECT_EQ(c.rotation, info.rotation);
        zv::KeyFrameInfo out;
        ASSERT_EQ(zv::kf::kOk, zv::ExtractKeyFrame(source, 0.5, out));
        // Extraction must report the same rotation that the probe did.
        EXPECT_EQ(c.rotation, out.rotation);
    }
}

TEST(KeyFrameExtractionTest, PositionsAreClampedToTheRangeFrom0To95Percent) {
    zv::MemoryByteSource source(ReadTestData("video/h264_8bit.mp4"));
    zv::KeyFrameInfo first, last, out;
    ASSERT_EQ(zv::kf::kOk, zv::ExtractKeyFrame(source, 0.0, first));
    ASSERT_EQ(zv::kf::kOk, zv::ExtractKeyFrame(source, 0.95, last));
    // If both ends gave the same key frame, the clamp checks below would pass trivially.
    ASSERT_NE(first.fileOffset, last.fileOffset) << "the two ends must be told apart";
    // NaN and negative values, including -infinity, must match the frame at 0.0; 1.0 and +infinity
    // must match the frame at 0.95.
    const struct {
        double position;
        const zv::KeyFrameInfo& same;
    } cases[] = {
        {-0.5, first},
        {std::numeric_limits<double>::quiet_NaN(), first},
        {-std::numeric_limits<double>::infinity(), first},
        {1.0, last},
        {std::numeric_limits<double>::infinity(), last},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        ASSERT_EQ(zv::kf::kOk, zv::ExtractKeyFrame(source, c.position, out));
        EXPECT_EQ(c.same.fileOffset, out.fileOffset);
        EXPECT_EQ(c.same.stream, out.stream);
    }

    // The log line for position 1.0 must show 95%, the clamped value, along with the 1012-byte
    // stream size.
    LogCapture log;
    ASSERT_EQ(zv::kf::kOk, zv::ExtractKeyFrame(source, 1.0, out));
    EXPECT_NE(std::string::npos,
              log.Text().find(U8(u8"キーフレーム: mp4 / H.264 64x48 8bit 420 / 95% → 1012 バイト (")))
        << log.Text();
}

TEST(KeyFrameExtractionTest, AnUnrecognisedInputIsNotSupportedAndLogsNothing) {
    // A PNG signature, then the header of a 13-byte IHDR chunk and zeroed data, which no reader
    // should recognise.
    const Bytes png = Cat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Be32(13), Text("IHDR"), Zeros(17)});
    LogCapture log;
    zv::MemoryByteSource source(png);
    zv::VideoInfo info;
    // Stale values are set first so the test can see that the probe resets them even when it
    // fails.
    info.width = 99;
    info.profile = 7;
    EXPECT_EQ(zv::kf::kNotSupported, zv::ProbeVideo(source, info));
    EXPECT_EQ(zv::VideoCodec::None, info.codec);
    EXPECT_STREQ(L"", info.container);
    EXPECT_EQ(0u, info.width);
    EXPECT_EQ(-1, info.profile);
    EXPECT_EQ(0, info.bitDepth);
    EXPECT_EQ(0.0, info.durationSec);

    zv::KeyFrameInfo out;
    // Likewise, a failed extraction must clear a stream and an offset left over from earlier use.
    out.stream = {1, 2, 3};
    out.fileOffset = 5;
    EXPECT_EQ(zv::kf::kNotSupported, zv::ExtractKeyFrame(source, 0.5, out));
    EXPECT_TRUE(out.stream.empty());
    EXPECT_EQ(0u, out.fileOffset);
    EXPECT_EQ("", log.Text());
}

} // namespace
