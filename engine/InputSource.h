// The input of one thumbnail request: a file path, a COM stream, or a stream whose name turned
// out to be the very file it holds. Ranged reads for parsers, the rewound stream for decoders,
// and a file path for handlers that need one (a stream is then copied to a temporary file,
// once, deleted with the source).
#pragma once

#include "engine/Holders.h"
#include "keyframe/ByteSource.h"

#include <windows.h>
#include <objidl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv {

enum ContainerKind : int32_t;
struct VideoInfo;
struct KeyFrameInfo;

class InputSource final : public ByteSource {
public:
    // No check that the file exists; the size is 0 when its attributes cannot be read.
    static std::unique_ptr<InputSource> FromFile(const std::wstring& path);
    // Adds a reference of its own. A null stream gives a source with nothing in it.
    static std::unique_ptr<InputSource> FromStream(IStream* stream);

    ~InputSource() override;
    InputSource(const InputSource&) = delete;
    InputSource& operator=(const InputSource&) = delete;

    // The input's own file; empty when it is only a stream.
    const std::wstring& Path() const { return path_; }
    // Bytes in the input; 0 when unavailable.
    uint64_t Size() const override { return size_; }

    // True only when all length bytes were read; out holds what was read.
    bool ReadRange(uint64_t offset, uint64_t length, std::vector<uint8_t>& out);
    // Exact read within Size(): length 0 is true, above 64 MiB is false.
    bool ReadAt(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) override;
    // From offset 0: the whole input cut to maxBytes (0 = no cap); 32 MiB when the size is unknown.
    bool ReadHead(std::vector<uint8_t>& out, uint64_t maxBytes);

    // The request's deadline (a GetTickCount64 value, 0 = none), set by the chain dispatch
    // before any handler runs. Once it has passed, ranged reads and the temporary copy fail,
    // so one slow input cannot hold a handler past the request's time limit.
    void SetDeadline(uint64_t deadline) { deadline_.store(deadline); }
    uint64_t Deadline() const { return deadline_.load(); }
    bool DeadlinePassed() const;

    // Rewound to offset 0; no reference for the caller. Null without a stream.
    // Takes no lock: do not mix with ranged reads on the same source at the same time.
    IStream* Stream();

    // Stream() behind a wrapper whose reads fail once the deadline has passed (see
    // DeadlineStream.h): what in-process decoders read through. Empty without a stream.
    HRESULT BoundedStream(ComPtr<IStream>& out);

    // The input's file, or a temporary copy of the stream made once for the source's life
    // (extension hint as its suffix; maxBytes 0 = no limit).
    HRESULT GetFilePath(const std::wstring& extensionHint, uint64_t maxBytes, std::wstring& out);

    // Key-frame extraction on this input (defined with the key-frame code).
    ContainerKind DetectContainer();
    HRESULT ProbeVideo(VideoInfo& info);
    HRESULT ExtractKeyFrame(double position, KeyFrameInfo& out);

private:
    InputSource() = default;

    CriticalSection lock_;
    std::wstring path_;
    ComPtr<IStream> stream_;
    std::wstring spillPath_;
    uint64_t size_ = 0;
    std::atomic<uint64_t> deadline_{0};
};

} // namespace zv
