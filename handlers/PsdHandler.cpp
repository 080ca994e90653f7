/*
 * Makes a PSD thumbnail from the embedded preview in the image-resources block, or from the merged
 * composite image. Generate reads the fixed header and then the resources length, and decodes the
 * preview it finds in at most maxresourcemb MiB of resources. When there is no usable preview, or
 * its longer side is under minpreviewpercent of the requested edge, DecodeComposite has the parser
 * plan and read the composite planes through RequestInput. It then converts them to 24-bit BGR for
 * the imaging helpers. The composite replaces a small preview only when it comes out larger.
 */
#include "handlers/PsdHandler.h"

#include "engine/Config.h"
#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/Log.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "keyframe/BigEndian.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zv {

namespace {

// The configuration section all of this handler's settings are read from.
constexpr wchar_t kSection[] = L"handler:psd";
constexpr uint64_t kMiB = 1048576;

// The request's input as the byte parser reads it.
class RequestInput final : public PsdInput {
public:
    explicit RequestInput(const ThumbRequest& request) : request_(request) {}
    uint64_t Size() const override { return request_.source->Size(); }
    bool ReadRange(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) override
    {
        return request_.source->ReadRange(offset, length, out);
    }
    // A deadline of 0 means none; otherwise the parser sees expiry once the tick count reaches it.
    bool Expired() override { return request_.deadline != 0 && GetTickCount64() >= request_.deadline; }

private:
    // Held by reference, so the request must outlive this object; DecodeComposite keeps it as a
    // local.
    const ThumbRequest& request_;
};

// Longer side in pixels, 0 for a null or unreadable bitmap; the height's absolute value is taken
// because a top-down DIB stores it negative, so 160 by -120 gives 160.
uint32_t LongerSide(HBITMAP bitmap)
{
    BITMAP bm = {};
    if (!bitmap || GetObjectW(bitmap, sizeof(bm), &bm) == 0) return 0;
    return static_cast<uint32_t>(std::max<long>(bm.bmWidth, std::labs(bm.bmHeight)));
}

// Format 1 goes to WIC as an encoded image in memory. Format 0 is accepted only at 24 bits, as raw
// rows whose stride PsdRawThumbnailStride gives (0 rejects it). bgr picks the byte order.
HRESULT DecodeThumbnail(const PsdThumbnail& thumb, const std::vector<uint8_t>& resources, uint32_t cx,
                        ThumbResult& result)
{
    const uint8_t* data = resources.data() + thumb.dataOffset;
    if (thumb.format == 1) return WicDecodeMemory(data, thumb.dataLength, cx, result, false);
    if (thumb.format != 0 || thumb.bitsPerPixel != 24) return E_FAIL;
    const uint32_t stride = PsdRawThumbnailStride(thumb);
    if (stride == 0) return E_FAIL;
    return WicPixelsToDib(data, thumb.width, thumb.height, stride,
                          thumb.bgr ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat24bppRGB, cx, result);
}

HRESULT BadHeader(const ThumbRequest& request)
{
    if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"PSD ヘッダを読めません: %s", request.name.c_str());
    return E_FAIL;
}

} // namespace

// minpreviewpercent defaults to 60, 0 or less turns the check off, and values above 100 count as
// 100. With cx 256 and 60, a 150-pixel preview gives 15000 < 15360 and is small; 160 gives 16000
// and is not.
bool ThumbResult::IsSmallerThanPercent(uint32_t cx) const
{
    int32_t percent = Config::Instance().GetInt(kSection, L"minpreviewpercent", 60);
    if (percent <= 0) return false;
    percent = std::min<int32_t>(percent, 100);
    return uint64_t{LongerSide(bitmap)} * 100 < uint64_t{cx} * static_cast<uint32_t>(percent);
}

const wchar_t* PsdHandler::Name() const { return L"psd"; }

bool PsdHandler::IsAvailable() { return true; }

HRESULT PsdHandler::Generate(const ThumbRequest& request, ThumbResult& result)
{
    InputSource* source = request.source;
    if (!source) return BadHeader(request);
    std::vector<uint8_t> bytes;
    PsdHeader header;
    if (!source->ReadRange(0, kPsdHeaderSize, bytes) || !ParsePsdHeader(bytes.data(), bytes.size(), header))
        return BadHeader(request);
    // The resources length is the big-endian 32-bit value in the 4 bytes just before
    // resourcesOffset.
    if (!source->ReadRange(header.resourcesOffset - 4, 4, bytes) || bytes.size() != 4) return BadHeader(request);
    header.resourcesLength = Be32(bytes.data());
    if (LogEnabled(kLogDebug))
        LogWrite(kLogDebug, L"PSD %ux%u ch=%u depth=%u mode=%u psb=%d", header.width, header.height,
                 header.channels, header.depth, header.mode, header.psb ? 1 : 0);
    Config& config = Config::Instance();
    const bool decodeComposite = config.GetBool(kSection, L"decodecomposite", true);

    HRESULT thumbHr = E_FAIL;
    if (header.resourcesLength != 0) {
        // At least 1 MiB is read. With the default 64, a 200 MiB block reads only its first
        // 67108864 bytes, and a preview past that is not found.
        const int32_t mb = std::max<int32_t>(config.GetInt(kSection, L"maxresourcemb", 64), 1);
        const uint64_t want = std::min<uint64_t>(header.resourcesLength, static_cast<uint64_t>(mb) * kMiB);
        std::vector<uint8_t> resources;
        if (source->ReadRange(header.resourcesOffset, want, resources)) {
            PsdThumbnail thumb;
            // A block under 12 bytes counts as having no preview without being parsed.
            if (resources.size() < 12 || !FindPsdThumbnail(resources.data(), resources.size(), thumb)) {
                if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"PSD にサムネイルリソース(1036/1033)がありません");
            } else {
                if (LogEnabled(kLogDebug))
                    LogWrite(kLogDebug, L"PSD preview: fmt=%u %ux%u bytes=%u bgr=%d", thumb.format, thumb.width,
                             thumb.height, thumb.dataLength, thumb.bgr ? 1 : 0);
                thumbHr = DecodeThumbnail(thumb, resources, request.cx, result);
            }
        }
    }

    // thumbHr stays E_FAIL when the resources could not be read or held no preview.
    if (SUCCEEDED(thumbHr) && result.bitmap) {
        if (decodeComposite && result.IsSmallerThanPercent(request.cx)) {
            // Decoded into its own result, so a failed composite leaves the preview in place.
            ThumbResult composite;
            if (SUCCEEDED(DecodeComposite(request, header, composite)) &&
                LongerSide(composite.bitmap) > LongerSide(result.bitmap)) {
                if (LogEnabled(kLogDebug))
                    LogWrite(kLogDebug, L"PSD: 埋め込みプレビューが小さいため合成画像で作り直しました");
                result.Reset();
                // The alpha flag is copied first, so flag and bitmap both come from the composite.
                result.alpha = composite.alpha;
                result.bitmap = composite.Detach();
            }
        }
        return S_OK;
    }
    // Drops anything a failed preview decode left behind before the composite is tried.
    result.Reset();
    if (decodeComposite) return DecodeComposite(request, header, result);
    // A preview call that succeeded without a bitmap still ends as E_FAIL.
    return FAILED(thumbHr) ? thumbHr : E_FAIL;
}

HRESULT PsdHandler::DecodeComposite(const ThumbRequest& request, const PsdHeader& header, ThumbResult& out)
{
    if (!request.source) return E_UNEXPECTED;
    RequestInput input(request);
    PsdCompositePlan plan;
    // Each unsupported case logs its reason and fails, and an oversized output is left to
    // CheckFullSizeDecode.
    switch (PlanPsdComposite(input, header, request.cx, plan)) {
    case PsdStatus::Ok:
        break;
    case PsdStatus::UnsupportedMode:
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"合成画像デコード非対応: mode=%u channels=%u", header.mode, header.channels);
        return E_FAIL;
    case PsdStatus::UnsupportedDepth:
        if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"合成画像デコード非対応: depth=%u", header.depth);
        return E_FAIL;
    case PsdStatus::UnsupportedCompression:
        if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"合成画像の圧縮方式 %u は非対応(ZIP)", plan.compression);
        return E_FAIL;
    case PsdStatus::TooLarge:
        return CheckFullSizeDecode(plan.outWidth, plan.outHeight);
    default:
        return E_FAIL;
    }
    if (LogEnabled(kLogDebug))
        LogWrite(kLogDebug, L"合成画像デコード: comp=%u step=%u -> %ux%u", plan.compression, plan.step,
                 plan.outWidth, plan.outHeight);

    PsdPlanes planes;
    switch (ReadPsdComposite(input, header, plan, planes)) {
    case PsdStatus::Ok: break;
    case PsdStatus::Timeout: return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    case PsdStatus::OutOfMemory: return E_OUTOFMEMORY;
    default: return E_FAIL;
    }
    const std::vector<uint8_t> palette = ReadPsdPalette(input, header);
    std::vector<uint8_t> pixels;
    uint32_t stride = 0;
    // The planes are converted for the header's colour mode, with the palette, into BGR rows of
    // the returned stride.
    if (!planes.ToBgr24(header.mode, palette, pixels, stride)) return E_FAIL;
    return WicPixelsToDib(pixels.data(), planes.Width(), planes.Height(), stride, GUID_WICPixelFormat24bppBGR,
                          request.cx, out);
}

HandlerPtr MakePsdHandler() { return HandlerPtr(new PsdHandler()); }

} // namespace zv
