// A stand-in for the platform PDF component, written from what the handler expects of it:
// activation factories, a file stream function, an asynchronous load and render that complete,
// fail, never end or block on an event, a document with pages and a page that "renders" by
// writing a PNG of the asked destination size to the output file. Installed through the
// handler's entry-point table for one test; the recorded calls can be read afterwards.
#pragma once

#include "handlers/PdfHandler.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zvtest {

// How an asynchronous operation of the fake ends.
enum class AsyncEnd {
    Complete,     // Completed at the first poll
    Fail,         // Error, with the error code given
    CancelNoCode, // Canceled, error code 0
    Never,        // Started until Cancel is called
};

// What the render writes into the output file.
enum class RenderOutput {
    Png,      // a PNG of the destination size
    Nothing,  // leaves the file empty
    Garbage,  // bytes no decoder takes
};

struct FakePdfScript {
    HRESULT documentFactoryHr = S_OK;
    bool documentFactoryNull = false;
    HRESULT inputStreamHr = S_OK;
    AsyncEnd loadEnd = AsyncEnd::Complete;
    HRESULT loadError = S_OK;
    DWORD loadDelayMs = 0;  // the load stays Started this long before it ends as loadEnd says
    uint32_t pageCount = 1;
    HRESULT getPageHr = S_OK;
    bool getPageThrows = false;  // GetPage throws std::bad_alloc
    zv::winrt::Size pageSize = {200.0f, 100.0f};
    AsyncEnd renderEnd = AsyncEnd::Complete;
    HRESULT renderError = S_OK;
    RenderOutput renderOutput = RenderOutput::Png;
    // When set, the render call waits for this event (at most 60 s) before it writes anything.
    HANDLE renderGate = nullptr;
};

// One recorded call of CreateRandomAccessStreamOnFile.
struct StreamOpen {
    std::wstring path;
    DWORD mode;
};

class FakePdfPlatform {
public:
    // Installs the fake for this scope; the previous table (the platform's) comes back after.
    explicit FakePdfPlatform(const FakePdfScript& script = FakePdfScript());
    ~FakePdfPlatform();
    FakePdfPlatform(const FakePdfPlatform&) = delete;
    FakePdfPlatform& operator=(const FakePdfPlatform&) = delete;

    static FakePdfPlatform& Current();
    const FakePdfScript& Script() const { return script_; }

    // Recorded by the fake objects (any thread).
    void RecordClose(const char* what);
    void RecordStreamOpen(const std::wstring& path, DWORD mode);
    void RecordDestination(uint32_t width, uint32_t height);

    std::vector<std::string> Closes() const;
    std::vector<StreamOpen> StreamOpens() const;
    uint32_t DestinationWidth() const { return destWidth_; }
    uint32_t DestinationHeight() const { return destHeight_; }

    std::atomic<int> factoryCalls{0};
    std::atomic<int> stringsCreated{0};
    std::atomic<int> stringsDeleted{0};
    std::atomic<int> defaultRenders{0};
    std::atomic<int> renderWrites{0};      // PNG or garbage files written by the render
    std::atomic<int> renderEntered{0};     // the render call has been reached
    std::atomic<uint64_t> cancelTick{0};   // when Cancel was called (0: never)

private:
    FakePdfScript script_;
    mutable std::mutex lock_;
    std::vector<std::string> closes_;
    std::vector<StreamOpen> opens_;
    std::atomic<uint32_t> destWidth_{0};
    std::atomic<uint32_t> destHeight_{0};
};

// The table a test installs to leave one entry point out.
zv::WinRtPdfEntryPoints FakePdfEntryPoints();

} // namespace zvtest
