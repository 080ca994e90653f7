#include "handlers/EpsHandler.h"

#include "engine/Config.h"
#include "engine/DecodeLimits.h"
#include "engine/Holders.h"
#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/Log.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "handlers/EpsParser.h"
#include "shell/lib/ModuleRefCount.h"

#include <algorithm>
#include <climits>
#include <new>
#include <vector>

namespace zv {

namespace {

constexpr uint32_t kMaxTiff = 268435456;  // 256 MiB: the preview is held in memory whole
constexpr uint32_t kMaxWmf = 67108864;    // 64 MiB
constexpr int32_t kEmptyBoundsSide = 1024;
const HRESULT kTimeoutHr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
// How long past the deadline a request waits for a drawing that stops by itself at its next
// record.
constexpr uint64_t kDrawGraceMs = 250;

// What one RenderWmf call and its drawing thread share. Each side releases it once.
struct WmfDrawing {
    volatile LONG refs = 2;
    volatile LONG abandoned = 0;  // set when the request stops waiting
    std::vector<uint8_t> wmf;     // the metafile, header first
    uint32_t cx = 0;
    uint64_t deadline = 0;        // GetTickCount64 value; 0 = none
    // The outcome: on success an opaque top-down 32-bit picture of width x height.
    HRESULT hr = E_FAIL;
    UniqueBitmap dib;
    void* bits = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    bool stopped = false;         // the playing stopped before the last record

    void Release()
    {
        if (InterlockedDecrement(&refs) == 0) delete this;
    }

    bool ShouldStop()
    {
        return InterlockedCompareExchange(&abandoned, 0, 0) != 0 || (deadline != 0 && GetTickCount64() >= deadline);
    }
};

// The clock is read before every record: a metafile of many slow records stops at the deadline,
// not some records later.
int CALLBACK DrawRecord(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int handles, LPARAM param)
{
    WmfDrawing* drawing = reinterpret_cast<WmfDrawing*>(param);
    if (drawing->ShouldStop()) {
        drawing->stopped = true;
        return 0;
    }
    PlayEnhMetaFileRecord(dc, table, record, static_cast<UINT>(handles));
    return 1;
}

HRESULT DrawWmf(WmfDrawing& drawing)
{
    const uint8_t* bytes = drawing.wmf.data();
    const size_t count = drawing.wmf.size();
    const uint32_t cx = drawing.cx;

    // Without a picture size GDI stretches a metafile that sets its own window extent over the
    // whole screen, so the preview would take the screen's shape; the extent gives the real
    // shape (one logical unit taken as one pixel at 96 dpi). Metafiles without one are drawn in
    // device units and keep their size.
    METAFILEPICT picture = {};
    uint32_t extentWidth = 0, extentHeight = 0;
    const bool sized = FindWmfWindowExtent(bytes, count, extentWidth, extentHeight);
    if (sized) {
        picture.mm = MM_ANISOTROPIC;
        picture.xExt = static_cast<LONG>(MulDiv(static_cast<int>(extentWidth), 2540, 96));
        picture.yExt = static_cast<LONG>(MulDiv(static_cast<int>(extentHeight), 2540, 96));
    }
    UniqueEnhMetaFile emf;
    {
        HDC screen = GetDC(nullptr);
        emf.Reset(SetWinMetaFileBits(static_cast<UINT>(count), bytes, screen, sized ? &picture : nullptr));
        if (screen) ReleaseDC(nullptr, screen);
    }
    if (!emf) return E_FAIL;
    // The conversion alone can take long.
    if (drawing.ShouldStop()) return kTimeoutHr;

    int32_t width = 0, height = 0;
    ENHMETAHEADER header = {};
    if (GetEnhMetaFileHeader(emf.Get(), sizeof(header), &header) != 0) {
        width = header.rclBounds.right - header.rclBounds.left;
        height = header.rclBounds.bottom - header.rclBounds.top;
    }
    if (width < 1 || height < 1) width = height = kEmptyBoundsSide;

    const double scale = std::min(1.0, static_cast<double>(cx) / std::max(width, height));
    const uint32_t targetWidth = std::max<uint32_t>(1, static_cast<uint32_t>(width * scale + 0.5));
    const uint32_t targetHeight = std::max<uint32_t>(1, static_cast<uint32_t>(height * scale + 0.5));
    HRESULT hr = CheckFullSizeDecode(targetWidth, targetHeight);
    if (FAILED(hr)) return hr;

    UniqueMemoryDc dc(CreateCompatibleDC(nullptr));
    void* bits = nullptr;
    UniqueBitmap dib = MakeTopDownDib(targetWidth, targetHeight, bits);
    if (!dc || !dib || !bits) return E_FAIL;

    {
        ScopedSelect select(dc.Get(), dib.Get());
        if (!select.Selected()) return E_FAIL;
        RECT target = {0, 0, static_cast<LONG>(targetWidth), static_cast<LONG>(targetHeight)};
        FillRect(dc.Get(), &target, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        EnumEnhMetaFile(dc.Get(), emf.Get(), DrawRecord, &drawing, &target);
        GdiFlush();
    }
    if (drawing.stopped) return kTimeoutHr;
    uint8_t* pixel = static_cast<uint8_t*>(bits);
    const uint64_t bytesInPicture = uint64_t{targetWidth} * targetHeight * 4;
    for (uint64_t i = 3; i < bytesInPicture; i += 4) pixel[i] = 255;
    drawing.dib = std::move(dib);
    drawing.bits = bits;
    drawing.width = targetWidth;
    drawing.height = targetHeight;
    return S_OK;
}

DWORD WINAPI DrawWmfThread(void* param)
{
    WmfDrawing* drawing = static_cast<WmfDrawing*>(param);
    HRESULT hr;
    try {
        hr = DrawWmf(*drawing);
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    drawing->hr = hr;
    drawing->Release();
    return 0;
}

} // namespace

const wchar_t* EpsHandler::Name() const { return L"eps"; }

bool EpsHandler::IsAvailable() { return true; }

HRESULT EpsHandler::Generate(const ThumbRequest& request, ThumbResult& result)
{
    InputSource* source = request.source;
    if (!source) return E_UNEXPECTED;
    std::vector<uint8_t> bytes;
    if (!source->ReadRange(0, kEpsHeaderSize, bytes) || bytes.size() != kEpsHeaderSize) return E_FAIL;
    EpsHeader header;
    if (!ParseEpsHeader(bytes.data(), bytes.size(), header)) {
        if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"DOS EPS ヘッダなし: %s", request.name.c_str());
        return E_FAIL;
    }
    const uint64_t size = source->Size();
    if (LogEnabled(kLogDebug))
        LogWrite(kLogDebug, L"DOS EPS: TIFF@%u+%u WMF@%u+%u (file=%llu)", header.tiffOffset, header.tiffLength,
                 header.wmfOffset, header.wmfLength, static_cast<unsigned long long>(size));

    if (EpsPreviewFits(header.tiffOffset, header.tiffLength, size) && header.tiffLength <= kMaxTiff &&
        source->ReadRange(header.tiffOffset, header.tiffLength, bytes)) {
        const HRESULT hr = WicDecodeMemory(bytes.data(), bytes.size(), request.cx, result, true);
        if (SUCCEEDED(hr)) return hr;
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"TIFF プレビューのデコードに失敗 hr=0x%08lX", static_cast<unsigned long>(hr));
    }

    if (!Config::Instance().GetBool(L"handler:eps", L"allowwmf", true) ||
        !EpsPreviewFits(header.wmfOffset, header.wmfLength, size))
        return E_FAIL;
    if (header.wmfLength > kMaxWmf) return E_FAIL;
    if (!source->ReadRange(header.wmfOffset, header.wmfLength, bytes)) return E_FAIL;
    const HRESULT hr = RenderWmf(bytes.data(), bytes.size(), request.cx, result, request.deadline);
    if (FAILED(hr)) {
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"WMF プレビューの描画に失敗 hr=0x%08lX", static_cast<unsigned long>(hr));
        // Out of time, the request ends as the chain's own time-out does.
        return hr == kTimeoutHr ? hr : E_FAIL;
    }
    return hr;
}

HRESULT RenderWmf(const uint8_t* bytes, size_t length, uint32_t cx, ThumbResult& result, uint64_t deadline)
{
    size_t start = 0, count = 0;
    if (!LocateWmf(bytes, length, start, count) || count > UINT_MAX) return E_FAIL;
    // The drawing thread's own copy of the bytes counts too.
    const uint64_t need = EstimateWmfDrawingBytes(bytes + start, count);
    if (need > kMaxDecodeBytes || count > kMaxDecodeBytes - need) {
        if (LogEnabled(kLogInfo))
            LogWrite(kLogInfo, L"メタファイルの描画に要るメモリが上限を超えるので描画しません (%llu MiB, 上限 %llu MiB)",
                     static_cast<unsigned long long>((need / 1048576) + (count / 1048576)),
                     static_cast<unsigned long long>(kMaxDecodeBytes / 1048576));
        return E_OUTOFMEMORY;
    }

    WmfDrawing* drawing = new (std::nothrow) WmfDrawing;
    if (!drawing) return E_OUTOFMEMORY;
    try {
        drawing->wmf.assign(bytes + start, bytes + start + count);
    } catch (...) {
        delete drawing;
        return E_OUTOFMEMORY;
    }
    drawing->cx = cx;
    drawing->deadline = deadline;

    // GDI cannot be interrupted inside one record, and a single hostile record can take
    // minutes: the drawing runs on its own thread, which the request leaves behind at the
    // deadline. The thread holds a share of the module count until its very end.
    UniqueHandle thread(CreateModuleThread(DrawWmfThread, drawing));
    if (!thread) {
        drawing->Release();
        drawing->Release();
        return E_FAIL;
    }
    DWORD wait = INFINITE;
    if (deadline != 0) {
        const uint64_t now = GetTickCount64();
        const uint64_t left = deadline > now ? deadline - now : 0;
        wait = static_cast<DWORD>(std::min<uint64_t>(left + kDrawGraceMs, INFINITE - 1));
    }
    if (WaitForSingleObject(thread.Get(), wait) != WAIT_OBJECT_0) {
        // From here the thread stops at its next record and cleans up alone.
        InterlockedExchange(&drawing->abandoned, 1);
        drawing->Release();
        return kTimeoutHr;
    }
    HRESULT hr = drawing->hr;
    if (SUCCEEDED(hr))
        hr = WicPixelsToDib(drawing->bits, drawing->width, drawing->height, drawing->width * 4,
                            GUID_WICPixelFormat32bppBGRA, cx, result);
    drawing->Release();
    return hr;
}

HandlerPtr MakeEpsHandler() { return HandlerPtr(new EpsHandler()); }

} // namespace zv
