// The chosen video track as a container reader describes it to the codec functions and the
// key-frame stream writers: codec, configuration record as stored, size, rotation, duration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "keyframe/KeyFrameTypes.h"
#include "keyframe/KfPlatform.h"

namespace zv {

struct CodecConfig {
    VideoCodec codec = VideoCodec::None;
    // avcC / hvcC / av1C payload, vpcC payload including its version and flags, or the
    // Matroska CodecPrivate; empty when the track has none.
    std::vector<uint8_t> config;
    uint32_t width = 0;       // 0 = not given
    uint32_t height = 0;
    int32_t rotation = 0;     // clockwise degrees
    double durationSec = 0.0; // 0 = not given

    // Copies the track fields into info and reads profile, bit depth and chroma format from the
    // configuration record. info.container is left to the caller.
    void GetVideoInfo(VideoInfo& info) const;

    // Turns one key-frame sample in container form into a standalone stream in out.stream and
    // fills the rest of out (except container). kOk, or kFail with one debug line.
    kf::HResult BuildKeyFrameStream(const uint8_t* sample, size_t length, uint64_t fileOffset,
                                    double timeSec, KeyFrameInfo& out) const;
    kf::HResult BuildKeyFrameStream(const std::vector<uint8_t>& sample, uint64_t fileOffset,
                                    double timeSec, KeyFrameInfo& out) const {
        return BuildKeyFrameStream(sample.data(), sample.size(), fileOffset, timeSec, out);
    }

    // The writers empty out first; on false it is empty or partly written.
    // H.264 / HEVC: parameter sets of the record, then the sample's NAL units, as Annex B.
    bool ToAnnexB(const uint8_t* sample, size_t length, std::vector<uint8_t>& out) const;
    // AV1: temporal delimiter, the record's configOBUs when the sample lacks a sequence
    // header, then the sample's OBUs, each with a size field.
    bool ToAv1Obu(const uint8_t* sample, size_t length, std::vector<uint8_t>& out) const;
    // VP9: a one-frame IVF file ("DKIF", "VP90"), 44 bytes longer than the frame.
    bool ToIvf(const uint8_t* frame, size_t length, std::vector<uint8_t>& out) const;
};

} // namespace zv
