/*
 * Maps codec numbers to display names and resets the video records; KeyFrameInfo::Reset also swaps
 * the stream with an empty vector so that its storage is freed.
 */
#include "keyframe/KeyFrameTypes.h"

namespace zv {

const wchar_t* CodecName(uint32_t codec) {
    switch (codec) {
    case 1: return L"H.264";
    case 2: return L"HEVC";
    case 3: return L"AV1";
    case 4: return L"VP9";
    default: return L"不明";
    }
}

void VideoInfo::Reset() {
    *this = VideoInfo();
}

void KeyFrameInfo::Reset() {
    VideoInfo::Reset();
    std::vector<uint8_t>().swap(stream);
    format = L"";
    extension = L"";
    fileOffset = 0;
    timeSec = 0.0;
}

} // namespace zv
