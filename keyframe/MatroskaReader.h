// Matroska / WebM reader: the first usable video track of the segment headers and a key frame
// of it found through the Cues (or in the first cluster when there are none). Never walks the
// whole file: the first 4 MiB, Info and Tracks through the SeekHead, the Cues and one cluster
// window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "keyframe/ByteSource.h"
#include "keyframe/CodecConfig.h"
#include "keyframe/KeyFrameTypes.h"
#include "keyframe/KfPlatform.h"

namespace zv {

constexpr uint64_t kEbmlUnknownSize = UINT64_MAX;

// One cue of the chosen track.
struct MkvCueEntry {
    uint64_t time = 0;              // CueTime in ticks
    uint64_t clusterPosition = 0;   // relative to the segment data
    int64_t relativePosition = -1;  // block position relative to the cluster data; -1 absent
};

// Parse state of one probe or extraction.
struct MkvContext {
    uint64_t segmentStart = 0;
    uint64_t segmentEnd = 0;
    uint64_t timecodeScale = 1000000;
    double duration = 0.0;          // ticks; 0 when absent or unusable
    uint64_t trackNumber = 0;
    CodecConfig track;
    int64_t tracksPosition = -1;
    int64_t infoPosition = -1;
    int64_t cuesPosition = -1;
    int64_t firstClusterPosition = -1;
};

// Reads an element header at pos (before end): ID with its length marker, size without it
// (kEbmlUnknownSize when all value bits are 1). Moves pos to the data.
bool ReadEbmlElementHeader(const uint8_t* buffer, size_t end, size_t& pos, uint32_t& id, uint64_t& size,
                           size_t& dataOffset);

void ParseMkvInfo(const uint8_t* payload, size_t length, MkvContext& context);

// True when a usable video track was stored in the context.
bool ParseMkvTracks(const uint8_t* payload, size_t length, MkvContext& context);

// Block header of the video track: false for other tracks, laced blocks or no frame bytes.
bool ParseMkvBlockHeader(const uint8_t* block, size_t length, uint64_t videoTrack, bool isSimpleBlock,
                         bool& isKey, size_t& headerLength);

// The element at an absolute position, when it has the expected ID and at most maxSize bytes.
bool ReadEbmlElementAt(ByteSource& source, uint64_t position, uint32_t expectedId, uint64_t maxSize,
                       std::vector<uint8_t>& payload);

// kOk with a usable track, kNotSupported without one, kFail when the file does not begin with
// an EBML header and a Segment.
kf::HResult ParseMkvHeaders(ByteSource& source, MkvContext& context);

// First key frame of the video track in the cluster at clusterPosition (absolute), looked for
// from relativePosition (or the cluster's start for -1) within a 24 MiB window.
bool ReadMkvClusterKeyFrame(ByteSource& source, const MkvContext& context, uint64_t clusterPosition,
                            int64_t relativePosition, std::vector<uint8_t>& frame, uint64_t& fileOffset);

// The cue of the chosen track for position p: the last at or before p x duration (p x the
// last cue's time without a duration), the first when all are later. False without cues.
bool SelectMkvCue(const uint8_t* cues, size_t length, const MkvContext& context, double position,
                  MkvCueEntry& chosen);

kf::HResult ProbeMkv(ByteSource& source, VideoInfo& info);

// position is already clamped to 0..0.95.
kf::HResult ExtractMkvKeyFrame(ByteSource& source, double position, KeyFrameInfo& out);

} // namespace zv
