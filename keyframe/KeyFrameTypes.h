// Records and codes that the key-frame extraction shares with its callers: the stream
// information of a video track and the standalone key frame cut out of it.
// Windows-free: this code also builds natively for sanitizers and fuzzing.
#pragma once

#include <cstdint>
#include <vector>

namespace zv {

enum class VideoCodec : uint32_t {
    None = 0,
    H264 = 1,
    Hevc = 2,
    Av1 = 3,
    Vp9 = 4,
};

// Unscoped with a fixed type so that engine headers can declare it without including this one.
enum ContainerKind : int32_t {
    Unknown = 0,
    Mp4 = 1,             // ISO base media (MP4, MOV and relatives)
    Matroska = 2,        // Matroska or WebM
    TransportStream = 3, // MPEG-TS with 188- or 192-byte packets
};

// Display name of a codec for log lines; "不明" for anything outside 1..4. Static text.
const wchar_t* CodecName(uint32_t codec);
inline const wchar_t* CodecName(VideoCodec codec) { return CodecName(static_cast<uint32_t>(codec)); }

struct VideoInfo {
    VideoCodec codec = VideoCodec::None;
    const wchar_t* container = L"";  // static "mp4", "mkv" or "ts"; set by the container reader
    uint32_t width = 0;              // 0 = not given
    uint32_t height = 0;
    int32_t profile = -1;            // -1 = not given
    int32_t bitDepth = 0;            // luma bit depth; 0 = not given
    int32_t chroma = 0;              // 400, 420, 422 or 444; 0 = not given
    uint32_t rotation = 0;           // clockwise degrees: 0, 90, 180, 270
    double durationSec = 0.0;        // 0 = not given

    void Reset();
};

struct KeyFrameInfo : VideoInfo {
    std::vector<uint8_t> stream;    // standalone elementary stream of the key frame
    const wchar_t* format = L"";    // static "h264", "hevc", "obu" or "ivf"
    const wchar_t* extension = L""; // static ".h264", ".hevc", ".obu" or ".ivf"
    uint64_t fileOffset = 0;        // offset of the container unit the frame came from
    double timeSec = 0.0;           // presentation time where the container gives it

    // Back to the reset values, releasing the stream's storage.
    void Reset();
};

} // namespace zv
