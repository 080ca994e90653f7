// MPEG transport stream reader (188-byte packets, or 192 with a 4-byte prefix): the first
// program's H.264 or HEVC stream, and the first random-access access unit at or after a
// position, cut out of the video PES payloads as the Annex B bytes they already are.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "keyframe/ByteSource.h"
#include "keyframe/KeyFrameTypes.h"
#include "keyframe/KfPlatform.h"

namespace zv {

struct TsInfo {
    uint64_t packetSize = 188;   // 188 or 192
    uint64_t syncOffset = 0;     // 0, or 4 for 192-byte packets
    uint16_t pid = 0;            // video elementary stream
    VideoCodec codec = VideoCodec::None;
};

// Scratch state of one scan.
struct TsScanBuffers {
    std::vector<uint8_t> es;  // video PES payload bytes from the first PES start met
    // (length of es before the PES payload was appended, file offset of its first packet)
    std::vector<std::pair<uint64_t, uint64_t>> pesStarts;
};

// kOk, kNotSupported without a program carrying H.264 or HEVC, kFail when the start of the
// file cannot be read.
kf::HResult ParseTsProgram(ByteSource& source, TsInfo& info);

// Scans from startOffset (at most 24 MiB) for a random-access access unit. For H.264 the first
// sequence parameter set met writes profile, bit depth and chroma format into format.
bool ScanTsKeyFrame(ByteSource& source, const TsInfo& info, uint64_t startOffset, std::vector<uint8_t>& accessUnit,
                    VideoInfo& format, uint64_t& fileOffset);

kf::HResult ProbeTs(ByteSource& source, VideoInfo& info);

// position is already clamped to 0..0.95.
kf::HResult ExtractTsKeyFrame(ByteSource& source, double position, KeyFrameInfo& out);

} // namespace zv
