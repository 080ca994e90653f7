// libFuzzer target over everything in the key-frame code that reads file bytes: container
// detection, the codec configuration records, the H.264 and VP9 header readers, the stream
// writers and, once they exist, the probe and extraction entry points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "keyframe/CodecConfig.h"
#include "keyframe/CodecHeaders.h"
#include "keyframe/ContainerDetection.h"
#include "keyframe/MemoryByteSource.h"
#if __has_include("keyframe/KeyFrameExtraction.h")
#include "keyframe/KeyFrameExtraction.h"
#define ZV_FUZZ_EXTRACTION 1
#endif

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

// The first three bytes pick the codec and where the configuration record ends; the rest
// is record, then sample. Whole files (the seeds) still reach detection and the readers.
void FuzzRecordsAndWriters(const uint8_t* data, size_t size) {
    if (size < 3) return;
    zv::CodecConfig config;
    config.codec = static_cast<zv::VideoCodec>(data[0] % 5);
    config.width = data[0] & 0x80 ? 70000 : 64;
    config.height = 48;
    size_t split = (size_t{data[1]} << 8) | data[2];
    data += 3;
    size -= 3;
    if (split > size) split = size;
    config.config.assign(data, data + split);
    const uint8_t* sample = data + split;
    const size_t sampleSize = size - split;

    zv::VideoInfo info;
    config.GetVideoInfo(info);

    zv::KeyFrameInfo frame;
    const zv::kf::HResult hr = config.BuildKeyFrameStream(sample, sampleSize, 1234, 0.5, frame);
    Check(frame.fileOffset == 1234);
    if (hr == zv::kf::kOk) {
        Check(!frame.stream.empty());
        if (config.codec == zv::VideoCodec::Vp9) Check(frame.stream.size() == sampleSize + 44);
    }

    // The same bytes as bare headers.
    zv::VideoInfo headerInfo;
    zv::ParseAvcSpsFormat(data, size, headerInfo);
    zv::ParseVp9FrameHeader(data, size, headerInfo);
    zv::AvcSps sps;
    if (zv::ParseAvcSpsForSlices(config.config.data(), config.config.size(), sps)) {
        Check(sps.log2MaxFrameNum >= 4 && sps.log2MaxFrameNum <= 16);
        zv::AvcSliceHeader slice;
        if (zv::ParseAvcSliceHeader(sample, sampleSize, sps, slice)) Check(slice.sliceType < 10);
    }
    if (size > 0) {
        const std::vector<uint8_t> rbsp = zv::StripEmulationPrevention(data, size);
        Check(rbsp.size() <= size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zv::MemoryByteSource source(data, size);
    const zv::ContainerKind kind = zv::DetectContainer(source);
    Check(kind >= zv::Unknown && kind <= zv::TransportStream);
    if (size < 16) Check(source.Reads() == 0);

#ifdef ZV_FUZZ_EXTRACTION
    zv::VideoInfo info;
    zv::ProbeVideo(source, info);
    zv::KeyFrameInfo frame;
    zv::ExtractKeyFrame(source, 0.0, frame);
    frame.Reset();
    zv::ExtractKeyFrame(source, 0.5, frame);
#endif

    FuzzRecordsAndWriters(data, size);
    return 0;
}
