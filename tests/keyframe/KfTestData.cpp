/*
 * Reads fixture files and the video manifest for the key-frame tests. Paths are relative to the
 * test data directory. When ZV_KF_TEST_DATA_DIR is defined, a narrow path is opened with fopen;
 * otherwise a wide path under ZV_TEST_DATA_DIR is opened with _wfopen. The manifest is parsed into
 * VideoFixture rows that the tests can look up by base name.
 */
#include "KfTestData.h"

#include <cstdio>
#include <sstream>

namespace zvtest {

std::vector<uint8_t> ReadTestData(const std::string& relative) {
    std::vector<uint8_t> bytes;
#if defined(ZV_KF_TEST_DATA_DIR)
    FILE* f = std::fopen((std::string(ZV_KF_TEST_DATA_DIR) + "/" + relative).c_str(), "rb");
#else
    // Relative names are ASCII, so widening byte by byte is exact.
    const std::wstring path = std::wstring(ZV_TEST_DATA_DIR) + L"/" + std::wstring(relative.begin(), relative.end());
    FILE* f = _wfopen(path.c_str(), L"rb");
#endif
    // A missing or unreadable file yields an empty vector, not an error.
    if (!f) return bytes;
    // The file is read in 64 KiB chunks until fread returns 0.
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

std::vector<VideoFixture> LoadVideoManifest() {
    const std::vector<uint8_t> bytes = ReadTestData("video/manifest.txt");
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    std::vector<VideoFixture> fixtures;
    std::string line;
    while (std::getline(text, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        VideoFixture f;
        // A line missing any of the nine fields is dropped.
        if (fields >> f.file >> f.container >> f.codec >> f.profile >> f.bitDepth >> f.chroma >> f.width >>
            f.height >> f.keyFrames) {
            fixtures.push_back(f);
        }
    }
    return fixtures;
}

std::vector<VideoFixture> FixturesNamed(const std::string& baseName) {
    std::vector<VideoFixture> out;
    for (const VideoFixture& f : LoadVideoManifest()) {
        // Compares the part of the file name before the first dot: hevc_main10.m2ts matches
        // hevc_main10. A name without a dot is compared whole, because find returns npos.
        if (f.file.compare(0, f.file.find('.'), baseName) == 0) out.push_back(f);
    }
    return out;
}

} // namespace zvtest
