// Readers of the few bitstream headers the key-frame extraction needs without decoding:
// H.264 sequence parameter set and slice header, VP9 uncompressed frame header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "keyframe/BitReader.h"
#include "keyframe/KeyFrameTypes.h"

namespace zv {

// What slice headers depend on in an H.264 sequence parameter set.
struct AvcSps {
    bool valid = false;               // read completely and log2MaxFrameNum in 4..16
    int32_t log2MaxFrameNum = 4;      // bit width of frame_num
    uint8_t frameMbsOnlyFlag = 1;
    uint8_t separateColourPlaneFlag = 0;
};

// Leading fields of an H.264 slice header.
struct AvcSliceHeader {
    uint32_t firstMbInSlice = 0;
    uint32_t sliceType = 0;           // 0..9
    uint32_t frameNum = 0;
    uint8_t fieldPicFlag = 0;
    uint8_t bottomFieldFlag = 0;
};

// NAL unit payload without its emulation-prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> StripEmulationPrevention(const uint8_t* data, size_t length);

// Profile, bit depth and chroma format from an SPS (bytes after the one-byte NAL header).
// Writes nothing unless the set was read without error.
void ParseAvcSpsFormat(const uint8_t* data, size_t length, VideoInfo& info);

// Fills sps from an SPS (bytes after the NAL header); looks at 256 bytes at most.
// Returns sps.valid.
bool ParseAvcSpsForSlices(const uint8_t* data, size_t length, AvcSps& sps);

// Reads the leading fields of a slice (bytes after the NAL header; 64 bytes at most).
// False for a short or malformed header, an invalid sps or a slice_type of 10 or more.
bool ParseAvcSliceHeader(const uint8_t* data, size_t length, const AvcSps& sps, AvcSliceHeader& out);

// Profile of any VP9 frame; bit depth and chroma format too for a key frame.
void ParseVp9FrameHeader(const uint8_t* data, size_t length, VideoInfo& info);

// VideoInfo::chroma for a chroma_format_idc as H.264 and HEVC code it.
int32_t ChromaFromIdc(uint32_t idc);

// Appends the low byte, then the high byte.
void PutLe16(std::vector<uint8_t>& out, uint16_t value);

} // namespace zv
