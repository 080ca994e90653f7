#include "handlers/EpsHandler.h"

#include "engine/Config.h"
#include "engine/Holders.h"
#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/Log.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "handlers/EpsParser.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace zv {

namespace {

constexpr uint32_t kMaxTiff = 268435456;  // 256 MiB: the preview is held in memory whole
constexpr uint32_t kMaxWmf = 67108864;    // 64 MiB
constexpr int32_t kEmptyBoundsSide = 1024;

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
    const HRESULT hr = RenderWmf(bytes.data(), bytes.size(), request.cx, result);
    if (FAILED(hr)) {
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"WMF プレビューの描画に失敗 hr=0x%08lX", static_cast<unsigned long>(hr));
        return E_FAIL;
    }
    return hr;
}

HRESULT RenderWmf(const uint8_t* bytes, size_t length, uint32_t cx, ThumbResult& result)
{
    size_t start = 0, count = 0;
    if (!LocateWmf(bytes, length, start, count) || count > UINT_MAX) return E_FAIL;

    // Without a picture size GDI stretches a metafile that sets its own window extent over the
    // whole screen, so the preview would take the screen's shape; the extent gives the real
    // shape (one logical unit taken as one pixel at 96 dpi). Metafiles without one are drawn in
    // device units and keep their size.
    METAFILEPICT picture = {};
    uint32_t extentWidth = 0, extentHeight = 0;
    const bool sized = FindWmfWindowExtent(bytes + start, count, extentWidth, extentHeight);
    if (sized) {
        picture.mm = MM_ANISOTROPIC;
        picture.xExt = static_cast<LONG>(MulDiv(static_cast<int>(extentWidth), 2540, 96));
        picture.yExt = static_cast<LONG>(MulDiv(static_cast<int>(extentHeight), 2540, 96));
    }
    UniqueEnhMetaFile emf;
    {
        HDC screen = GetDC(nullptr);
        emf.Reset(SetWinMetaFileBits(static_cast<UINT>(count), bytes + start, screen, sized ? &picture : nullptr));
        if (screen) ReleaseDC(nullptr, screen);
    }
    if (!emf) return E_FAIL;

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
        PlayEnhMetaFile(dc.Get(), emf.Get(), &target);
        GdiFlush();
    }
    uint8_t* pixel = static_cast<uint8_t*>(bits);
    const uint64_t bytesInPicture = uint64_t{targetWidth} * targetHeight * 4;
    for (uint64_t i = 3; i < bytesInPicture; i += 4) pixel[i] = 255;
    return WicPixelsToDib(bits, targetWidth, targetHeight, targetWidth * 4, GUID_WICPixelFormat32bppBGRA, cx,
                          result);
}

HandlerPtr MakeEpsHandler() { return HandlerPtr(new EpsHandler()); }

} // namespace zv
