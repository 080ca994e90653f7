// Fixture access for the key-frame tests, the same in the Wine and the native build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

// Bytes of a file under tests/data (relative path with "/"); empty when it cannot be read.
std::vector<uint8_t> ReadTestData(const std::string& relative);

// One line of tests/data/video/manifest.txt: what tools/make-video-fixtures.sh made.
struct VideoFixture {
    std::string file;       // e.g. "h264_10bit.mkv", under tests/data/video
    std::string container;  // "mp4" (MP4 and MOV), "mkv" (Matroska and WebM) or "ts" (TS and M2TS)
    std::string codec;      // "H264", "Hevc", "Av1" or "Vp9"
    int profile = -1;
    int bitDepth = 0;
    int chroma = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int keyFrames = 0;      // one every 10 of 50 frames at 25 fps: 0.0, 0.4, 0.8, 1.2, 1.6 s
};

std::vector<VideoFixture> LoadVideoManifest();

// Fixtures whose base name (without extension) is the given one, e.g. "hevc_main10".
std::vector<VideoFixture> FixturesNamed(const std::string& baseName);

} // namespace zvtest
