/*
 * Reads profile, bit depth and chroma format from the stored configuration record, in the layout
 * of each codec. It also turns one key-frame sample into a standalone stream by choosing the
 * writer for the codec. BuildKeyFrameStream calls GetVideoInfo first, so for VP9 the fields read
 * from the frame header afterwards replace those taken from the record.
 */
#include "keyframe/CodecConfig.h"

#include "engine/Log.h"
#include "keyframe/CodecHeaders.h"

namespace zv {

void CodecConfig::GetVideoInfo(VideoInfo& info) const {
    info.codec = codec;
    info.width = width;
    info.height = height;
    info.rotation = static_cast<uint32_t>(rotation);
    info.durationSec = durationSec;

    const uint8_t* c = config.data();
    const size_t len = config.size();
    switch (codec) {
    case VideoCodec::H264: {
        if (len < 7) return;
        info.profile = c[1];
        // In avcC the profile is at byte 1, the set count in the low 5 bits of byte 5, and the
        // first set's 16-bit length at bytes 6 and 7. A 7-byte record, or one with no set, stops
        // after the profile.
        if (len == 7 || (c[5] & 0x1F) == 0) return;
        // Requiring spsLength >= 2 leaves at least one byte after the NAL header, and spsLength <=
        // len - 8 keeps the set inside the record; for example, len 30 allows up to 22.
        const size_t spsLength = (size_t{c[6]} << 8) | c[7];
        // The set starts at byte 8; its NAL header byte is skipped.
        if (spsLength >= 2 && spsLength <= len - 8) ParseAvcSpsFormat(c + 9, spsLength - 1, info);
        return;
    }
    case VideoCodec::Hevc:
        if (len < 23) return;
        // In hvcC: general_profile_idc is the low 5 bits of byte 1, chroma_format_idc is in byte
        // 16, and bit_depth_luma_minus8 is in byte 17.
        info.profile = c[1] & 0x1F;
        info.chroma = ChromaFromIdc(c[16] & 3);
        info.bitDepth = (c[17] & 7) + 8;
        return;
    case VideoCodec::Av1: {
        if (len < 4) return;
        info.profile = c[1] >> 5;
        const uint8_t b = c[2];
        // av1C byte 2: 0x40 high bit depth, then 0x20 twelve-bit; 0x10 monochrome; 0x08 and 0x04
        // subsampling in x and y.
        info.bitDepth = !(b & 0x40) ? 8 : ((b & 0x20) ? 12 : 10);
        if (b & 0x10) {
            info.chroma = 400;
        } else {
            const bool subX = (b & 0x08) != 0;
            const bool subY = (b & 0x04) != 0;
            info.chroma = (subX && subY) ? 420 : (subX ? 422 : 444);
        }
        return;
    }
    case VideoCodec::Vp9: {
        if (len < 7) return;
        // Counting the 4 version and flag bytes, byte 6 holds the bit depth in its high nibble and
        // the subsampling in the next 3 bits; values 0 and 1 both mean 4:2:0.
        info.profile = c[4];
        info.bitDepth = c[6] >> 4;
        const int subsampling = (c[6] >> 1) & 7;
        info.chroma = subsampling < 2 ? 420 : (subsampling == 2 ? 422 : 444);
        return;
    }
    default:
        return;
    }
}

kf::HResult CodecConfig::BuildKeyFrameStream(const uint8_t* sample, size_t length, uint64_t fileOffset,
                                             double timeSec, KeyFrameInfo& out) const {
    out.stream.clear();
    GetVideoInfo(out);
    out.fileOffset = fileOffset;
    out.timeSec = timeSec;

    bool built = false;
    switch (codec) {
    case VideoCodec::H264:
        out.format = L"h264";
        out.extension = L".h264";
        built = ToAnnexB(sample, length, out.stream);
        break;
    case VideoCodec::Hevc:
        out.format = L"hevc";
        out.extension = L".hevc";
        built = ToAnnexB(sample, length, out.stream);
        break;
    case VideoCodec::Av1:
        out.format = L"obu";
        out.extension = L".obu";
        built = ToAv1Obu(sample, length, out.stream);
        break;
    case VideoCodec::Vp9:
        // The Matroska reader has no vpcC: the key frame itself tells depth and chroma.
        ParseVp9FrameHeader(sample, length, out);
        out.format = L"ivf";
        out.extension = L".ivf";
        built = ToIvf(sample, length, out.stream);
        break;
    default:
        break;
    }
    if (built) return kf::kOk;
    if (LogEnabled(kLogDebug)) {
        LogWrite(kLogDebug, L"キーフレーム: %s のサンプルを組み立てられません (%llu バイト)",
                 CodecName(codec), static_cast<unsigned long long>(length));
    }
    return kf::kFail;
}

} // namespace zv
