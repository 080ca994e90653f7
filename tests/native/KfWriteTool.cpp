// kf-write CODEC CONFIG SAMPLE OUT: builds the standalone key-frame stream of one sample with
// the stream writers and prints its format name. Used once by tools/make-video-fixtures.sh to
// check that ffmpeg decodes what the writers make.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "keyframe/CodecConfig.h"

namespace {

std::vector<uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: kf-write H264|Hevc|Av1|Vp9 CONFIG SAMPLE OUT\n");
        return 2;
    }
    static const struct { const char* name; zv::VideoCodec codec; } kCodecs[] = {
        {"H264", zv::VideoCodec::H264}, {"Hevc", zv::VideoCodec::Hevc},
        {"Av1", zv::VideoCodec::Av1}, {"Vp9", zv::VideoCodec::Vp9},
    };
    zv::CodecConfig config;
    for (const auto& c : kCodecs) {
        if (std::strcmp(argv[1], c.name) == 0) config.codec = c.codec;
    }
    config.config = ReadFile(argv[2]);
    config.width = 64;
    config.height = 48;
    const std::vector<uint8_t> sample = ReadFile(argv[3]);
    zv::KeyFrameInfo info;
    if (zv::kf::Failed(config.BuildKeyFrameStream(sample, 0, 0.0, info))) {
        std::fprintf(stderr, "kf-write: the writer refused the sample\n");
        return 1;
    }
    std::ofstream(argv[4], std::ios::binary)
        .write(reinterpret_cast<const char*>(info.stream.data()), static_cast<std::streamsize>(info.stream.size()));
    std::printf("%ls\n", info.format);
    return 0;
}
