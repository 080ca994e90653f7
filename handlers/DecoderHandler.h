// The handlers "decoder" and "svg": a reader program shipped beside the library decodes the
// picture. The program runs hidden in a job with a memory limit and under a time-out watch, pulls
// the byte ranges it needs over a pipe and sends back one 32-bit BGRA picture.
#pragma once

#include "engine/Holders.h"
#include "engine/IThumbHandler.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace zv {

// Reads exactly count bytes (in pieces of at most 1 GiB); false on an error or an early end.
bool ReadExact(HANDLE handle, void* buffer, uint64_t count);
// Writes all count bytes with the same rules.
bool WriteExact(HANDLE handle, const void* buffer, uint64_t count);

// One started reader program, owned by one call of DecoderHandler::Generate. Its destructor is
// the teardown: the watch first (waiting for a running callback), then the job, then the handles.
struct ChildProcess {
    UniqueHandle process;
    UniqueHandle thread;
    UniqueHandle job;
    UniqueHandle inputWrite;  // our end of the program's standard input
    UniqueHandle outputRead;  // our end of the program's standard output
    HANDLE wait = nullptr;
    volatile LONG timedOut = 0;

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    static void CALLBACK OnTimeout(void* context, BOOLEAN fired);
};

class DecoderHandler final : public IThumbHandler {
public:
    DecoderHandler(const wchar_t* id, const wchar_t* section, const wchar_t* programFile,
                   uint32_t defaultMemoryLimitMb)
        : id_(id), section_(section), programFile_(programFile),
          defaultMemoryLimitMb_(defaultMemoryLimitMb)
    {
    }
    ~DecoderHandler() override {}

    const wchar_t* Name() const override { return id_; }
    bool IsAvailable() override;
    HRESULT Generate(const ThumbRequest& request, ThumbResult& result) override;

    // The program's full path, or empty: only beside the library or in its "tools" folder.
    std::wstring FindExe() const;

    // The command line after the quoted program path, as the reader programs expect it.
    std::wstring BuildArguments(const ThumbRequest& request, uint64_t size) const;

private:
    HRESULT Exchange(ChildProcess& child, const ThumbRequest& request, ThumbResult& result,
                     std::wstring& versionText, uint64_t& bytesSent, int32_t& replies) const;

    const wchar_t* id_;
    const wchar_t* section_;
    const wchar_t* programFile_;
    uint32_t defaultMemoryLimitMb_;
};

HandlerPtr MakeDecoderHandler();
HandlerPtr MakeSvgHandler();

} // namespace zv
