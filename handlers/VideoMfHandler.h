// The "video-mf" handler: video frames decoded by Media Foundation's source reader on a worker
// thread of its own in the multithreaded apartment. A codec gate refuses at once what the
// platform's decoders cannot take; several positions are tried and the first frame with enough
// content wins. A worker that overruns the time-out is left to finish alone, and while any such
// worker remains the handler refuses new work.
#pragma once

#include "engine/IThumbHandler.h"

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <string>
#include <vector>

struct IMFAttributes;
struct IMFMediaType;
struct IMFSourceReader;

namespace zv {

struct VideoInfo;

// What the worker needs of the request, copied so it outlives the caller's request.
struct MfFrameRequest {
    std::wstring path;      // the input's file; empty when it is read from its stream
    std::wstring name;      // for log lines
    uint32_t cx = 0;        // the requested edge
    uint64_t deadline = 0;  // GetTickCount64 value; 0 = none
};

// The record one Generate call shares with its worker. Each side releases it once; the last
// release frees it with any bitmap it still holds.
struct VideoMfWork {
    volatile LONG refs = 2;
    volatile LONG state = 0;   // kMfRunning, kMfDone or kMfAbandoned, only by compare-exchange
    MfFrameRequest request;
    DWORD streamCookie = 0;    // global interface table cookie of the stream; 0 for paths
    HRESULT result = E_FAIL;
    HBITMAP bitmap = nullptr;
    uint32_t alpha = 0;

    void Release();
};

enum : LONG { kMfRunning = 0, kMfDone = 1, kMfAbandoned = 2 };

// What is known of the decoded frames.
struct MfFrameFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t stride = 0;        // bytes per row; negative for bottom-up rows
    uint32_t rotation = 0;     // 0, 90, 180 or 270, clockwise
    uint32_t aspectNum = 1;    // pixel aspect ratio
    uint32_t aspectDen = 1;
};

// Workers abandoned after a time-out and not yet finished; changed only by interlocked calls.
extern volatile LONG AbandonedMfWorkers;

class VideoMfHandler final : public IThumbHandler {
public:
    ~VideoMfHandler() override {}
    const wchar_t* Name() const override;
    bool IsAvailable() override;
    HRESULT Generate(const ThumbRequest& request, ThumbResult& result) override;

    // Runs on the worker: opens the source (the path, else the stream), tries the configured
    // positions and leaves the best frame in result.
    static HRESULT GrabFrame(const MfFrameRequest& request, IStream* stream, ThumbResult& result);
};

HandlerPtr MakeVideoMfHandler();

// The worker thread's entry; its argument is the VideoMfWork. Returns 0.
DWORD WINAPI VideoMfWorkerThread(void* work);

// Why the platform's decoders cannot take this track, or null when the gate lets it through.
// Runs the decoder enumeration for HEVC, AV1 and VP9; never starts Media Foundation.
const wchar_t* VideoGateRefusal(const VideoInfo& info);

// Whether a decoder transform for the video subtype is installed (hardware ones not asked for).
bool HasMfVideoDecoder(REFGUID subtype);

// Fills format from a media type: frame size, stride (width x 4 without a usable one),
// rotation (90, 180 or 270 only) and pixel aspect (1:1 when missing or with a 0 part).
HRESULT ReadVideoType(IMFMediaType* type, MfFrameFormat& format);

// The positions in percent: comma-separated integers read like _wtoi, kept when 0 to 95;
// an empty list gives {12}.
std::vector<int32_t> ParseSeekPercents(const std::wstring& text);

// Shuts Media Foundation down at scope exit when MFStartup succeeded.
class MfStartupGuard {
public:
    explicit MfStartupGuard(HRESULT startup) noexcept : hr_(startup) {}
    ~MfStartupGuard();
    MfStartupGuard(const MfStartupGuard&) = delete;
    MfStartupGuard& operator=(const MfStartupGuard&) = delete;
    HRESULT Result() const noexcept { return hr_; }

private:
    HRESULT hr_;
};

// Test-only: replaces the creation of the source reader (path or stream, with the handler's
// attributes). nullptr restores the platform's. Production never calls it.
using MfSourceReaderFactory = HRESULT (*)(const wchar_t* path, IStream* stream,
                                          IMFAttributes* attributes, IMFSourceReader** reader);
void SetMfSourceReaderFactoryForTest(MfSourceReaderFactory factory);

} // namespace zv
