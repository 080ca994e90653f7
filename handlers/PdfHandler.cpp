#include "handlers/PdfHandler.h"

#include "engine/Config.h"
#include "engine/Holders.h"
#include "engine/Imaging.h"
#include "engine/Log.h"
#include "engine/ProcessRunner.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "shell/lib/ModuleRefCount.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cwchar>
#include <new>

namespace zv {

using namespace winrt;

namespace {

const HRESULT kTimeoutHr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// The platform's entry points, found once. Two first calls at once find the same values.
std::atomic<HMODULE> g_combase{nullptr};
std::atomic<HMODULE> g_shcore{nullptr};
std::atomic<FARPROC> g_roGetActivationFactory{nullptr};
std::atomic<FARPROC> g_windowsCreateString{nullptr};
std::atomic<FARPROC> g_windowsDeleteString{nullptr};
std::atomic<FARPROC> g_createRandomAccessStreamOnFile{nullptr};

// A table a test installed. Each installed copy is kept for the life of the process, so a
// render thread that read the pointer can never see it freed.
std::atomic<const WinRtPdfEntryPoints*> g_testTable{nullptr};

template <class Fn>
Fn AsFunction(FARPROC proc)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

bool IsComplete(const WinRtPdfEntryPoints& t)
{
    return t.roGetActivationFactory && t.windowsCreateString && t.windowsDeleteString &&
           t.createRandomAccessStreamOnFile;
}

HMODULE LoadSystemModule(std::atomic<HMODULE>& slot, const wchar_t* name)
{
    HMODULE module = slot.load();
    if (module) return module;
    // Kept loaded for the life of the process: render threads may still be running in it.
    module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module) slot.store(module);
    return module;
}

void Lookup(std::atomic<FARPROC>& slot, HMODULE module, const char* name)
{
    if (!slot.load()) slot.store(GetProcAddress(module, name));
}

WinRtPdfEntryPoints PlatformTable()
{
    WinRtPdfEntryPoints t;
    t.roGetActivationFactory = AsFunction<RoGetActivationFactoryFn>(g_roGetActivationFactory.load());
    t.windowsCreateString = AsFunction<WindowsCreateStringFn>(g_windowsCreateString.load());
    t.windowsDeleteString = AsFunction<WindowsDeleteStringFn>(g_windowsDeleteString.load());
    t.createRandomAccessStreamOnFile =
        AsFunction<CreateRandomAccessStreamOnFileFn>(g_createRandomAccessStreamOnFile.load());
    return t;
}

void LogHr(int level, const wchar_t* format, HRESULT hr)
{
    if (LogEnabled(level)) LogWrite(level, format, static_cast<unsigned long>(hr));
}

uint32_t ConfiguredTimeout()
{
    // A negative value counts as a very large one.
    return static_cast<uint32_t>(Config::Instance().GetInt(L"handler:pdf", L"timeoutms", 15000));
}

// A Windows Runtime object that is closed (when it can be) before its reference goes, so that
// files are let go of at once; locals of this kind close in reverse order of declaration.
template <class T>
struct Closing {
    ComPtr<T> ptr;
    ~Closing() { CloseWinRt(ptr.Get()); }
};

HRESULT GetActivationFactory(const WinRtPdfEntryPoints& api, const wchar_t* className, REFIID iid,
                             void** factory)
{
    *factory = nullptr;
    HSTRING name = nullptr;
    HRESULT hr = api.windowsCreateString(className, static_cast<UINT32>(wcslen(className)), &name);
    if (FAILED(hr)) return hr;
    hr = api.roGetActivationFactory(name, iid, factory);
    api.windowsDeleteString(name);
    return hr;
}

// Render options whose destination size fits the requested edge: a poster-sized page must not
// become a gigabyte bitmap only to be shrunk afterwards.
HRESULT MakeRenderOptions(const WinRtPdfEntryPoints& api, IPdfPage* page, uint32_t edge,
                          ComPtr<IPdfPageRenderOptions>& options)
{
    Size size = {};
    HRESULT hr = page->get_Size(&size);
    if (FAILED(hr)) return hr;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!PdfRenderSize(size, edge, width, height)) return E_FAIL;

    ComPtr<IActivationFactory> factory;
    hr = GetActivationFactory(api, kPdfPageRenderOptionsClass, kIID_IActivationFactory,
                              factory.PutVoid());
    if (FAILED(hr)) return hr;
    if (!factory) return E_NOINTERFACE;
    ComPtr<IInspectable> instance;
    hr = factory->ActivateInstance(instance.Put());
    if (FAILED(hr)) return hr;
    if (!instance) return E_FAIL;
    hr = instance.As(kIID_IPdfPageRenderOptions, options);
    if (FAILED(hr)) return hr;
    if (!options) return E_NOINTERFACE;
    hr = options->put_DestinationWidth(width);
    if (SUCCEEDED(hr)) hr = options->put_DestinationHeight(height);
    return hr;
}

HRESULT RenderFirstPage(PdfJob& job)
{
    WinRtPdfEntryPoints api;
    if (!LoadWinRtPdf(&api)) return E_NOINTERFACE;

    // The factory comes before any stream: where the component is missing (Wine), shcore's
    // stream function may be a stub that ends the process when called.
    ComPtr<IPdfDocumentStatics> statics;
    HRESULT hr = GetActivationFactory(api, kPdfDocumentClass, kIID_IPdfDocumentStatics,
                                      statics.PutVoid());
    if (FAILED(hr) || !statics) {
        LogHr(kLogDebug, L"PDF: PdfDocumentStatics を取得できません hr=0x%08lX", hr);
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }

    Closing<IRandomAccessStream> input;
    hr = api.createRandomAccessStreamOnFile(job.inputPath.c_str(), kFileAccessRead,
                                            kIID_IRandomAccessStream, input.ptr.PutVoid());
    if (FAILED(hr) || !input.ptr) {
        LogHr(kLogDebug, L"PDF: 入力ストリームを作れません hr=0x%08lX", hr);
        return FAILED(hr) ? hr : E_FAIL;
    }

    ComPtr<IAsyncOperationPdfDocument> load;
    hr = statics->LoadFromStreamAsync(input.ptr.Get(), load.Put());
    if (FAILED(hr)) return hr;
    if (!load) return E_FAIL;
    hr = WaitAsync(load.Get(), job.timeoutMs);
    if (FAILED(hr)) {
        LogHr(kLogDebug, L"PDF: 読み込みに失敗 hr=0x%08lX", hr);
        return hr;
    }

    ComPtr<IPdfDocument> loaded;
    hr = load->GetResults(loaded.Put());
    if (FAILED(hr)) return hr;
    if (!loaded) return E_FAIL;
    Closing<IPdfDocument> document;
    hr = loaded.As(kIID_IPdfDocument, document.ptr);
    if (FAILED(hr)) return hr;
    if (!document.ptr) return E_NOINTERFACE;

    UINT32 pages = 0;
    hr = document.ptr->get_PageCount(&pages);
    if (FAILED(hr)) return hr;
    if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"PDF: %u ページ", static_cast<unsigned>(pages));
    if (pages == 0) return E_FAIL;

    Closing<IPdfPage> page;
    hr = document.ptr->GetPage(0, page.ptr.Put());
    if (FAILED(hr)) return hr;
    if (!page.ptr) return E_FAIL;

    ComPtr<IPdfPageRenderOptions> options;
    hr = MakeRenderOptions(api, page.ptr.Get(), job.edge, options);
    if (FAILED(hr)) return hr;

    // Nobody waits for the picture any more: do not write a file that only we would delete.
    if (InterlockedCompareExchange(&job.abandoned, 0, 0) != 0) return kTimeoutHr;

    {
        UniqueHandle file(CreateFileW(job.outputPath.c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return HRESULT_FROM_WIN32(GetLastError());
    }
    Closing<IRandomAccessStream> output;
    hr = api.createRandomAccessStreamOnFile(job.outputPath.c_str(), kFileAccessReadWrite,
                                            kIID_IRandomAccessStream, output.ptr.PutVoid());
    if (FAILED(hr)) return hr;
    if (!output.ptr) return E_FAIL;

    ComPtr<IAsyncAction> render;
    hr = page.ptr->RenderWithOptionsToStreamAsync(output.ptr.Get(), options.Get(), render.Put());
    if (FAILED(hr) || !render) return hr;
    hr = WaitAsync(render.Get(), job.timeoutMs);
    if (FAILED(hr)) return hr;
    // On return the output stream, the page, the document and the input stream close, in order.
    return render->GetResults();
}

} // namespace

void PdfJob::Release()
{
    if (InterlockedDecrement(&refs) == 0) delete this;
}

bool LoadWinRtPdf(WinRtPdfEntryPoints* out)
{
    if (const WinRtPdfEntryPoints* test = g_testTable.load()) {
        if (out) *out = *test;
        return IsComplete(*test);
    }

    WinRtPdfEntryPoints table = PlatformTable();
    if (!IsComplete(table)) {
        HMODULE combase = LoadSystemModule(g_combase, L"combase.dll");
        HMODULE shcore = LoadSystemModule(g_shcore, L"shcore.dll");
        if (!combase || !shcore) return false;
        Lookup(g_roGetActivationFactory, combase, "RoGetActivationFactory");
        Lookup(g_windowsCreateString, combase, "WindowsCreateString");
        Lookup(g_windowsDeleteString, combase, "WindowsDeleteString");
        Lookup(g_createRandomAccessStreamOnFile, shcore, "CreateRandomAccessStreamOnFile");
        table = PlatformTable();
    }
    if (out) *out = table;
    return IsComplete(table);
}

void SetWinRtPdfEntryPointsForTests(const WinRtPdfEntryPoints* table)
{
    g_testTable.store(table ? new WinRtPdfEntryPoints(*table) : nullptr);
}

HRESULT WaitAsync(IInspectable* operation, uint32_t timeoutMs)
{
    if (!operation) return E_POINTER;
    ComPtr<IAsyncInfo> info;
    HRESULT hr = operation->QueryInterface(kIID_IAsyncInfo, info.PutVoid());
    if (FAILED(hr)) return hr;
    if (!info) return E_NOINTERFACE;

    const uint64_t end = GetTickCount64() + timeoutMs;
    for (;;) {
        AsyncStatus status = kAsyncStarted;
        hr = info->get_Status(&status);
        if (FAILED(hr)) return hr;
        if (status == kAsyncCompleted) return S_OK;
        if (status == kAsyncCanceled || status == kAsyncError) {
            HRESULT code = S_OK;
            if (FAILED(info->get_ErrorCode(&code))) code = S_OK;
            return FAILED(code) ? code : E_FAIL;
        }
        // Polled rather than blocked on, so that the operation can be cancelled at its end time.
        if (GetTickCount64() >= end) {
            info->Cancel();
            return kTimeoutHr;
        }
        Sleep(8);
    }
}

void CloseWinRt(IInspectable* object)
{
    if (!object) return;
    ComPtr<IClosable> closable;
    if (SUCCEEDED(object->QueryInterface(kIID_IClosable, closable.PutVoid())) && closable)
        closable->Close();
}

DWORD WINAPI RenderPdfThread(void* param)
{
    PdfJob* job = static_cast<PdfJob*>(param);
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT hr;
    try {
        hr = RenderFirstPage(*job);
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    job->result = hr;
    // Every stream is closed by now. A handler that gave up has deleted the file already, or
    // could not because we held it: a late page is ours to remove.
    if (InterlockedCompareExchange(&job->abandoned, 0, 0) != 0) DeleteFileW(job->outputPath.c_str());
    if (SUCCEEDED(init)) CoUninitialize();
    job->Release();
    return 0;
}

HRESULT PdfTimeout(uint32_t configured, uint64_t deadline, uint64_t now, uint32_t& out)
{
    return LimitHandlerTimeout(configured, 1000, 60000, deadline, now, out) ? S_OK : kTimeoutHr;
}

bool PdfRenderSize(const Size& page, uint32_t edge, uint32_t& width, uint32_t& height)
{
    const double w = page.Width;
    const double h = page.Height;
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return false;
    // No real page comes near this; it only keeps the rounding inside 32 bits.
    const double kLargest = 1e7;
    auto pixels = [kLargest](double v) {
        return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(std::min(v, kLargest))));
    };
    const FittedSize fit = FitToEdge(pixels(w), pixels(h), edge);
    width = fit.width;
    height = fit.height;
    return true;
}

const wchar_t* PdfHandler::Name() const { return L"pdf"; }

bool PdfHandler::IsAvailable()
{
    return Config::Instance().GetBool(L"handler:pdf", L"enabled", true) && LoadWinRtPdf();
}

HRESULT PdfHandler::Generate(const ThumbRequest& request, ThumbResult& result)
{
    // Time first: copying a stream input can take long, and is wasted when no time is left.
    uint32_t timeout = 0;
    const uint32_t configured = ConfiguredTimeout();
    HRESULT hr = PdfTimeout(configured, request.deadline, GetTickCount64(), timeout);
    if (FAILED(hr)) return hr;

    std::wstring input;
    hr = request.GetLocalPath(input);
    if (FAILED(hr) || input.empty()) {
        LogHr(kLogDebug, L"PDF: 入力ファイルを用意できません hr=0x%08lX", hr);
        return FAILED(hr) ? hr : E_FAIL;
    }
    // The copy took part of the time left.
    hr = PdfTimeout(configured, request.deadline, GetTickCount64(), timeout);
    if (FAILED(hr)) return hr;

    TempFile output(MakeTempPath(L"zentrove_pdf", L".png"));
    if (output.Path().empty()) return E_FAIL;

    PdfJob* job = new (std::nothrow) PdfJob;
    if (!job) return E_OUTOFMEMORY;
    try {
        job->inputPath = input;
        job->outputPath = output.Path();
    } catch (...) {
        delete job;
        return E_OUTOFMEMORY;
    }
    job->timeoutMs = timeout;
    job->edge = request.cx;

    // The thread holds a share of the module count until its very end.
    UniqueHandle thread(CreateModuleThread(RenderPdfThread, job));
    if (!thread) {
        job->Release();
        job->Release();
        return E_FAIL;
    }
    const DWORD wait = WaitForSingleObject(thread.Get(), timeout + 3000);
    thread.Reset();

    HRESULT outcome;
    bool decoded = false;
    if (wait != WAIT_OBJECT_0) {
        // From here the thread deletes whatever it still writes.
        InterlockedExchange(&job->abandoned, 1);
        if (LogEnabled(kLogError))
            LogWrite(kLogError, L"PDF: レンダリングがタイムアウトしました: %s", request.name.c_str());
        outcome = kTimeoutHr;
    } else {
        outcome = job->result;
        if (SUCCEEDED(outcome) && FileSize(output.Path()) > 0) {
            outcome = WicDecodeFile(output.Path().c_str(), request.cx, result, false);
            decoded = true;
        }
    }
    job->Release();
    if (decoded) return outcome;
    return FAILED(outcome) ? outcome : E_FAIL;
}

HandlerPtr MakePdfHandler() { return HandlerPtr(new PdfHandler()); }

} // namespace zv
