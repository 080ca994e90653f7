/*
 * Reads the few H.264 and VP9 header fields the key-frame extraction needs, each through a
 * BitReader. For H.264, the emulation-prevention bytes are removed before reading. The readers
 * read field after field unchecked and test the reader's sticky error once before relying on the
 * results. A truncated header therefore writes nothing or leaves the output marked invalid.
 * ParseAvcSpsForSlices builds the AvcSps that ParseAvcSliceHeader needs for the width of frame_num
 * and its optional fields, and both cut their input to a fixed byte count.
 */
#include "keyframe/CodecHeaders.h"

namespace zv {

namespace {

// The slice reader needs at most this much of a parameter set and of a slice.
constexpr size_t kSpsScanBytes = 256;
constexpr size_t kSliceScanBytes = 64;

// These profile_idc values carry chroma_format_idc, bit depths and scaling matrices before
// log2_max_frame_num; other profiles mean 4:2:0 at 8 bits.
bool IsHighProfile(uint32_t profileIdc) {
    switch (profileIdc) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

// Reads the delta_scale values of one list only to move past them; once nextScale reaches 0, the
// remaining entries read nothing.
void SkipScalingList(BitReader& br, int entries) {
    int64_t lastScale = 8;
    int64_t nextScale = 8;
    for (int j = 0; j < entries && !br.Failed(); ++j) {
        if (nextScale != 0) {
            const int64_t delta = br.Se();
            // The double modulo keeps any delta in 0..255; for example, lastScale 8 and delta -300
            // give -36 % 256 = -36, then 220.
            nextScale = ((lastScale + delta + 256) % 256 + 256) % 256;
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
    }
}

} // namespace

std::vector<uint8_t> StripEmulationPrevention(const uint8_t* data, size_t length) {
    std::vector<uint8_t> out;
    out.reserve(length);
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        // A 03 is dropped only after two zeros, and the count restarts, so 00 00 03 03 keeps the
        // second 03.
        if (b == 0x03 && zeros >= 2) {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

void ParseAvcSpsFormat(const uint8_t* data, size_t length, VideoInfo& info) {
    if (length < 4) return;
    const std::vector<uint8_t> rbsp = StripEmulationPrevention(data, length);
    BitReader br(rbsp.data(), rbsp.size());
    const uint32_t profileIdc = br.U(8);
    // Skips the constraint flags and level_idc.
    br.Skip(16);
    br.Ue();  // seq_parameter_set_id
    uint32_t chromaFormatIdc = 1;
    uint64_t bitDepth = 8;
    if (IsHighProfile(profileIdc)) {
        chromaFormatIdc = br.Ue();
        if (chromaFormatIdc == 3) br.Skip(1);
        bitDepth = uint64_t{br.Ue()} + 8;
    }
    if (br.Failed()) return;
    // A hostile bit_depth_luma_minus8 must not wrap into a plausible depth.
    if (bitDepth > 0x7FFFFFFF) return;
    info.profile = static_cast<int32_t>(profileIdc);
    info.bitDepth = static_cast<int32_t>(bitDepth);
    info.chroma = ChromaFromIdc(chromaFormatIdc);
}

bool ParseAvcSpsForSlices(const uint8_t* data, size_t length, AvcSps& sps) {
    sps = AvcSps();
    if (length < 4) return false;
    const std::vector<uint8_t> rbsp =
        StripEmulationPrevention(data, length < kSpsScanBytes ? length : kSpsScanBytes);
    BitReader br(rbsp.data(), rbsp.size());
    const uint32_t profileIdc = br.U(8);
    br.Skip(16);
    br.Ue();  // seq_parameter_set_id
    if (IsHighProfile(profileIdc)) {
        const uint32_t chromaFormatIdc = br.Ue();
        // Only a 4:4:4 set carries separate_colour_plane_flag, which adds colour_plane_id to every
        // slice header.
        if (chromaFormatIdc == 3) sps.separateColourPlaneFlag = static_cast<uint8_t>(br.U(1));
        br.Ue();    // bit_depth_luma_minus8
        br.Ue();    // bit_depth_chroma_minus8
        br.Skip(1); // qpprime_y_zero_transform_bypass_flag
        if (br.U(1)) {
            // 4:4:4 has 12 lists and the others 8; the first 6 lists have 16 entries and the rest
            // 64.
            const int lists = chromaFormatIdc == 3 ? 12 : 8;
            for (int i = 0; i < lists && !br.Failed(); ++i) {
                if (br.U(1)) SkipScalingList(br, i < 6 ? 16 : 64);
            }
        }
    }
    // Kept 64-bit: a hostile ue(v) near 2^32 must not overflow the +4.
    const uint64_t log2MaxFrameNum = uint64_t{br.Ue()} + 4;
    const uint32_t pocType = br.Ue();
    if (pocType == 0) {
        br.Ue();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (pocType == 1) {
        br.Skip(1);  // delta_pic_order_always_zero_flag
        br.Se();     // offset_for_non_ref_pic
        br.Se();     // offset_for_top_to_bottom_field
        const uint32_t cycle = br.Ue();
        // A cycle above 255 is rejected, which also bounds the loop below.
        if (cycle > 255) {
            sps.valid = false;
            return false;
        }
        for (uint32_t i = 0; i < cycle && !br.Failed(); ++i) br.Se();
    }
    br.Ue();    // max_num_ref_frames
    br.Skip(1); // gaps_in_frame_num_value_allowed_flag
    br.Ue();    // pic_width_in_mbs_minus1
    br.Ue();    // pic_height_in_map_units_minus1
    sps.frameMbsOnlyFlag = static_cast<uint8_t>(br.U(1));
    // valid requires 4..16; for example, log2_max_frame_num_minus4 = 0 gives 4-bit frame_num
    // values.
    sps.log2MaxFrameNum = log2MaxFrameNum <= 0x7FFFFFFF ? static_cast<int32_t>(log2MaxFrameNum) : 0;
    sps.valid = !br.Failed() && log2MaxFrameNum >= 4 && log2MaxFrameNum <= 16;
    return sps.valid;
}

bool ParseAvcSliceHeader(const uint8_t* data, size_t length, const AvcSps& sps, AvcSliceHeader& out) {
    out = AvcSliceHeader();
    // The width check keeps a hand-built record from driving u(n) past 32 bits.
    if (length < 2 || !sps.valid || sps.log2MaxFrameNum < 4 || sps.log2MaxFrameNum > 16) return false;
    const std::vector<uint8_t> rbsp =
        StripEmulationPrevention(data, length < kSliceScanBytes ? length : kSliceScanBytes);
    BitReader br(rbsp.data(), rbsp.size());
    out.firstMbInSlice = br.Ue();
    out.sliceType = br.Ue();
    br.Ue();  // pic_parameter_set_id
    if (sps.separateColourPlaneFlag == 1) br.Skip(2);
    // The width is log2MaxFrameNum bits, which the check above keeps at 16 or less.
    out.frameNum = br.U(sps.log2MaxFrameNum);
    // field_pic_flag exists only when the sequence may code fields, and bottom_field_flag only for
    // a field picture.
    if (sps.frameMbsOnlyFlag == 0) {
        out.fieldPicFlag = static_cast<uint8_t>(br.U(1));
        if (out.fieldPicFlag) out.bottomFieldFlag = static_cast<uint8_t>(br.U(1));
    }
    return !br.Failed() && out.sliceType < 10;
}

void ParseVp9FrameHeader(const uint8_t* data, size_t length, VideoInfo& info) {
    if (length == 0) return;
    BitReader br(data, length);
    // frame_marker must be 2; the profile is the low bit plus twice the high bit, so bits 1 then 0
    // give profile 1.
    if (br.U(2) != 2) return;  // frame_marker
    const uint32_t profileLow = br.U(1);
    const uint32_t profile = profileLow + 2 * br.U(1);
    if (profile == 3) br.Skip(1);
    if (br.U(1)) return;       // show_existing_frame: no header of its own
    const uint32_t frameType = br.U(1);
    if (br.Failed()) return;
    // A non-key frame (frame_type 1) yields only the profile.
    if (frameType == 1) {
        info.profile = static_cast<int32_t>(profile);
        return;
    }
    br.Skip(2);                // show_frame, error_resilient_mode
    // A key frame must carry the sync code 49 83 42, or nothing is written.
    if (br.U(8) != 0x49 || br.U(8) != 0x83 || br.U(8) != 0x42) return;
    int32_t bitDepth = 8;
    if (profile >= 2) bitDepth = br.U(1) ? 12 : 10;
    int32_t chroma = 420;
    const uint32_t colorSpace = br.U(3);
    // color_space 7 (RGB) is taken as 4:4:4 without reading further bits.
    if (colorSpace == 7) {
        chroma = 444;
    } else {
        br.Skip(1);            // color_range
        // Only profiles 1 and 3 code subsampling, while 0 and 2 stay 4:2:0; for example, subX 1
        // with subY 0 gives 422.
        if (profile == 1 || profile == 3) {
            const uint32_t subX = br.U(1);
            const uint32_t subY = br.U(1);
            chroma = subX ? (subY ? 420 : 422) : 444;
        }
    }
    if (br.Failed()) return;
    info.profile = static_cast<int32_t>(profile);
    info.bitDepth = bitDepth;
    info.chroma = chroma;
}

int32_t ChromaFromIdc(uint32_t idc) {
    switch (idc) {
    case 0: return 400;
    case 1: return 420;
    case 2: return 422;
    // Every idc above 2 counts as 4:4:4.
    default: return 444;
    }
}

void PutLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

} // namespace zv
