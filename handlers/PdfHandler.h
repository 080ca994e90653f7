// The "pdf" handler: the first page of a PDF, rendered by the platform's Windows Runtime PDF
// component on a worker thread of its own into a temporary PNG, which the imaging helpers then
// decode. Settings in [handler:pdf]: enabled, timeoutms.
#pragma once

#include "engine/IThumbHandler.h"
#include "handlers/WinRtPdfAbi.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace zv {

class PdfHandler final : public IThumbHandler {
public:
    ~PdfHandler() override {}
    const wchar_t* Name() const override;
    // enabled, and the run-time entry points were found.
    bool IsAvailable() override;
    HRESULT Generate(const ThumbRequest& request, ThumbResult& result) override;
};

HandlerPtr MakePdfHandler();

// What one Generate call and its render thread share. Each side releases it once.
struct PdfJob {
    volatile LONG refs = 2;
    std::wstring inputPath;
    std::wstring outputPath;
    uint32_t timeoutMs = 0;  // for the document load and, again, for the page render
    uint32_t edge = 0;       // the requested edge: the render's destination size fits it
    HRESULT result = E_FAIL;
    // Set by the handler when it stops waiting: from then on the thread owns its output file.
    volatile LONG abandoned = 0;

    void Release();
};

// The process-wide run-time entry points.
struct WinRtPdfEntryPoints {
    winrt::RoGetActivationFactoryFn roGetActivationFactory = nullptr;
    winrt::WindowsCreateStringFn windowsCreateString = nullptr;
    winrt::WindowsDeleteStringFn windowsDeleteString = nullptr;
    winrt::CreateRandomAccessStreamOnFileFn createRandomAccessStreamOnFile = nullptr;
};

// Finds the four entry points in the system's combase.dll and shcore.dll (loaded once, never
// freed); true when all are known. With out, copies the table the render thread is to use.
bool LoadWinRtPdf(WinRtPdfEntryPoints* out = nullptr);

// For tests only, never called by the product: makes LoadWinRtPdf answer with this table
// instead of the platform's (copied; null goes back to the platform's).
void SetWinRtPdfEntryPointsForTests(const WinRtPdfEntryPoints* table);

// The render thread's entry; param is the PdfJob. Start it through CreateModuleThread.
DWORD WINAPI RenderPdfThread(void* param);

// Polls the operation's status every 8 ms; at the end time cancels it and gives the time-out code.
HRESULT WaitAsync(IInspectable* operation, uint32_t timeoutMs);

// Close of IClosable when the object offers it; failures are ignored.
void CloseWinRt(IInspectable* object);

// The worker's time-out from [handler:pdf] timeoutms: raised to 1000, cut to the time left
// before deadline (0 = none) and to 60000. The time-out code when under 500 ms are left.
HRESULT PdfTimeout(uint32_t configured, uint64_t deadline, uint64_t now, uint32_t& out);

// The destination size of the render: the page's size in device-independent pixels fitted to
// the edge, never enlarged. False for a size that is not a positive finite number.
bool PdfRenderSize(const winrt::Size& page, uint32_t edge, uint32_t& width, uint32_t& height);

} // namespace zv
