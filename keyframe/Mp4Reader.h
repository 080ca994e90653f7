// MP4 / MOV reader: the first complete video track of the moov box and the sync sample at or
// before a relative position. Reads only the top-level box headers, moov and one sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "keyframe/ByteSource.h"
#include "keyframe/CodecConfig.h"
#include "keyframe/KeyFrameTypes.h"
#include "keyframe/KfPlatform.h"

namespace zv {

// The chosen track: its codec description followed by the sample tables that locate a sample.
struct Mp4Track : CodecConfig {
    uint32_t timescale = 0;        // mdhd; 0 when absent
    uint64_t mediaDuration = 0;    // mdhd, in timescale units; 0 when absent
    std::vector<uint32_t> sttsCounts;
    std::vector<uint32_t> sttsDeltas;
    std::vector<uint32_t> syncSamples;   // stss, 1-based, ascending
    bool hasSyncTable = false;
    std::vector<uint32_t> stscFirstChunk;       // 1-based
    std::vector<uint32_t> stscSamplesPerChunk;
    uint32_t uniformSampleSize = 0;             // 0: sizes come from sampleSizes
    std::vector<uint32_t> sampleSizes;
    uint32_t sampleCount = 0;
    std::vector<uint64_t> chunkOffsets;         // stco widened, or co64
};

// Payload of a box inside a buffer: [begin, end).
struct Mp4Range {
    size_t begin = 0;
    size_t end = 0;
    size_t Size() const { return end - begin; }
};

// Big-endian four-character code.
constexpr uint32_t Mp4Type(const char (&t)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

// Reads the box at cursor (which must lie before end) and moves cursor past it.
bool NextMp4Box(const std::vector<uint8_t>& buffer, size_t& cursor, size_t end, uint32_t& type,
                Mp4Range& payload);

// First child of that type; the walk stops at the first child that does not parse.
bool FindMp4Box(const std::vector<uint8_t>& buffer, Mp4Range parent, uint32_t type, Mp4Range& payload);

// Column of a table of `count` entries of `stride` bytes from `start`; false, unread, when
// the table does not fit in the box.
bool ReadBe32Table(const std::vector<uint8_t>& buffer, Mp4Range box, size_t start, uint32_t count,
                   size_t stride, size_t fieldOffset, std::vector<uint32_t>& out);

// kOk with the first usable video track, kNotSupported when there is none, kFail on a read
// failure, a broken top-level structure or an oversized moov.
kf::HResult ParseMp4Moov(ByteSource& source, Mp4Track& track);

kf::HResult ProbeMp4(ByteSource& source, VideoInfo& info);

// position is already clamped to 0..0.95.
kf::HResult ExtractMp4KeyFrame(ByteSource& source, double position, KeyFrameInfo& out);

} // namespace zv
