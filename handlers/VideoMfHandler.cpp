/*
 * Makes a video thumbnail with Media Foundation on a worker thread that the caller can give up on.
 * Generate refuses codecs that the probe shows the system decoders cannot take, then hands a
 * VideoMfWork record to VideoMfWorkerThread and waits up to a bounded timeout. The worker runs
 * GrabFrame, which seeks to several configured percentages, decodes one RGB32 frame at each and
 * keeps the frame ContentScore rates highest. Both threads share the work record, each holding a
 * reference, and its state field decides by compare-exchange whether the handler takes the result
 * or leaves it behind. While any abandoned worker is still running, AbandonedMfWorkers makes
 * Generate refuse new requests.
 */
#include "handlers/VideoMfHandler.h"

#include "engine/Config.h"
#include "engine/Holders.h"
#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/Log.h"
#include "engine/ProcessRunner.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "handlers/CutOffStream.h"
#include "keyframe/KeyFrameTypes.h"
#include "shell/lib/ModuleRefCount.h"

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <mferror.h>
#include <propvarutil.h>
#include <wincodec.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace zv {

// Counts workers that Generate gave up on and that have not yet finished. Generate raises it on
// timeout, and the worker lowers it when it ends in the abandoned state.
volatile LONG AbandonedMfWorkers = 0;

namespace {

const wchar_t kSection[] = L"handler:video-mf";

// Returned when the gate refuses the video's codec, profile or format.
constexpr HRESULT kUnsupportedCodec = static_cast<HRESULT>(0xC00D3E98);
const HRESULT kBusy = HRESULT_FROM_WIN32(ERROR_BUSY);
const HRESULT kTimeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);

// Limiting each decoded side to 16384 keeps a 32-bit picture buffer within 1 GiB and lets pw x 4
// fit a UINT stride.
constexpr uint32_t kMaxFrameSide = 16384;
constexpr int64_t kTicksPerSecond = 10000000;  // 100 ns units
constexpr int64_t kEndMargin = 3000000;        // positions stay 0.3 s before the end

static_assert(MF_VERSION == 0x20070, "Media Foundation version of Windows 7 and later");

const DWORD kFirstVideo = static_cast<DWORD>(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

using CreateByteStreamOnStream = HRESULT(WINAPI*)(IStream*, IMFByteStream**);
CreateByteStreamOnStream volatile g_byteStreamOnStream = nullptr;
volatile LONG g_byteStreamLookupTried = 0;

// When set, OpenSourceReader uses it instead of Media Foundation's own reader creation.
MfSourceReaderFactory g_readerFactoryForTest = nullptr;

// A compare-exchange of 0 with 0 never changes the value, so it serves as an atomic read.
LONG ReadAtomic(volatile LONG& value) { return InterlockedCompareExchange(&value, 0, 0); }

uint32_t TimeoutSetting()
{
    // Read as unsigned, so a negative value counts as a very large one (cut to the cap).
    return static_cast<uint32_t>(Config::Instance().GetInt(kSection, L"timeoutms", 15000));
}

// Returns the milliseconds until the deadline, or 0 once it has passed. Callers test for a
// deadline of 0 (none) before calling.
uint64_t TimeLeft(uint64_t deadline)
{
    const uint64_t now = GetTickCount64();
    return deadline > now ? deadline - now : 0;
}

// A deadline of 0 means none and is never reached.
bool DeadlineReached(uint64_t deadline) { return deadline != 0 && GetTickCount64() >= deadline; }

// Picks the reader's source in this order: the test factory, then the path as a URL, then the
// stream wrapped as a Media Foundation byte stream.
HRESULT OpenSourceReader(const MfFrameRequest& request, IStream* stream, IMFAttributes* attributes,
                         ComPtr<IMFSourceReader>& reader)
{
    if (g_readerFactoryForTest)
        return g_readerFactoryForTest(request.path.empty() ? nullptr : request.path.c_str(), stream,
                                      attributes, reader.Put());
    if (!request.path.empty())
        return MFCreateSourceReaderFromURL(request.path.c_str(), attributes, reader.Put());
    if (!stream) return E_UNEXPECTED;

    // Looked up once per process, the module never freed. Two first calls at once both look it
    // up and store the same address; the flag is set only after the address is stored.
    if (ReadAtomic(g_byteStreamLookupTried) == 0) {
        HMODULE mfplat = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (mfplat) {
            g_byteStreamOnStream = reinterpret_cast<CreateByteStreamOnStream>(
                reinterpret_cast<void*>(GetProcAddress(mfplat, "MFCreateMFByteStreamOnStream")));
        }
        InterlockedExchange(&g_byteStreamLookupTried, 1);
    }
    CreateByteStreamOnStream create = g_byteStreamOnStream;
    // When the export was not found, stream input fails with E_NOINTERFACE.
    if (!create) return E_NOINTERFACE;
    ComPtr<IMFByteStream> byteStream;
    HRESULT hr = create(stream, byteStream.Put());
    if (FAILED(hr)) return hr;
    if (!byteStream) return E_FAIL;
    return MFCreateSourceReaderFromByteStream(byteStream.Get(), attributes, reader.Put());
}

// Reads the reader's output type, which after SetCurrentMediaType is the RGB32 type the frames
// arrive in.
HRESULT ReadCurrentFormat(IMFSourceReader* reader, MfFrameFormat& format)
{
    ComPtr<IMFMediaType> type;
    HRESULT hr = reader->GetCurrentMediaType(kFirstVideo, type.Put());
    if (FAILED(hr)) return hr;
    if (!type) return E_FAIL;
    return ReadVideoType(type.Get(), format);
}

bool FrameSizeUsable(const MfFrameFormat& format)
{
    return format.width != 0 && format.height != 0 && format.width <= kMaxFrameSide &&
           format.height <= kMaxFrameSide;
}

// Returns the duration in 100 ns units, or 0 when the source gives none or gives it as something
// other than VT_UI8. Values above LLONG_MAX are clamped, so the signed arithmetic in GrabFrame
// cannot wrap.
int64_t ReadDuration(IMFSourceReader* reader)
{
    PROPVARIANT value;
    PropVariantInit(&value);
    int64_t duration = 0;
    if (SUCCEEDED(reader->GetPresentationAttribute(static_cast<DWORD>(MF_SOURCE_READER_MEDIASOURCE),
                                                   MF_PD_DURATION, &value)) &&
        value.vt == VT_UI8) {
        duration = value.uhVal.QuadPart > static_cast<ULONGLONG>(LLONG_MAX)
                       ? LLONG_MAX
                       : static_cast<int64_t>(value.uhVal.QuadPart);
    }
    PropVariantClear(&value);
    return duration;
}

// The picture of one decoded RGB32 frame, turned by the frame's rotation and stretched by its
// pixel aspect, fitted to cx. The caller has checked that every row lies inside the buffer.
HRESULT FrameToBitmap(const BYTE* data, const MfFrameFormat& f, uint32_t cx, ThumbResult& out)
{
    const uint32_t w = f.width;
    const uint32_t h = f.height;
    // A quarter turn swaps the picture's sides: 1920 x 1080 at 90 degrees becomes 1080 x 1920.
    const bool quarter = f.rotation == 90 || f.rotation == 270;
    const uint32_t pw = quarter ? h : w;
    const uint32_t ph = quarter ? w : h;

    std::vector<BYTE> picture;
    try {
        picture.assign(static_cast<size_t>(pw) * ph * 4, 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    const int64_t stride = f.stride;
    // A positive stride is top-down. A negative stride means the buffer's first row is the bottom
    // of the frame, so row y is read from (h - 1 - y) x |stride|.
    const int64_t rowStep = stride < 0 ? -stride : stride;
    for (uint32_t y = 0; y < h; ++y) {
        const BYTE* row = stride > 0 ? data + y * rowStep : data + (static_cast<int64_t>(h) - 1 - y) * rowStep;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t dx, dy;
            // Example for 90 degrees with w 4 and h 2: source (0, 0) goes to (1, 0) and source (3,
            // 1) goes to (0, 3), so the top row becomes the right column.
            switch (f.rotation) {
            case 90: dx = h - 1 - y; dy = x; break;
            case 180: dx = w - 1 - x; dy = h - 1 - y; break;
            case 270: dx = y; dy = w - 1 - x; break;
            default: dx = x; dy = y; break;
            }
            if (dx >= pw || dy >= ph) continue;
            const BYTE* src = row + static_cast<size_t>(x) * 4;
            BYTE* dst = picture.data() + (static_cast<size_t>(dy) * pw + dx) * 4;
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            // Alpha is forced to 255, so the BGRA picture is opaque.
            dst[3] = 255;
        }
    }

    // After a quarter turn the pixel aspect applies to the other axis, so numerator and
    // denominator swap.
    const uint32_t num = quarter ? f.aspectDen : f.aspectNum;
    const uint32_t den = quarter ? f.aspectNum : f.aspectDen;
    if (num == den)
        return WicPixelsToDib(picture.data(), pw, ph, pw * 4, GUID_WICPixelFormat32bppBGRA, cx, out);

    // Only the width is stretched: 1920 x 1080 with a 4:3 pixel aspect scales to 2560 x 1080
    // before fitting to cx. A result of 0 keeps the width, and a larger one is capped at 16384.
    uint64_t stretched = static_cast<uint64_t>(pw) * num / den;
    if (stretched == 0) stretched = pw;
    if (stretched > kMaxFrameSide) stretched = kMaxFrameSide;

    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CreateWicFactory(factory.Put());
    if (FAILED(hr)) return hr;
    if (!factory) return E_FAIL;
    ComPtr<IWICBitmap> bitmap;
    hr = factory->CreateBitmapFromMemory(pw, ph, GUID_WICPixelFormat32bppBGRA, pw * 4,
                                         static_cast<UINT>(picture.size()), picture.data(), bitmap.Put());
    if (FAILED(hr)) return hr;
    ComPtr<IWICBitmapScaler> scaler;
    hr = factory->CreateBitmapScaler(scaler.Put());
    if (FAILED(hr)) return hr;
    hr = scaler->Initialize(bitmap.Get(), static_cast<UINT>(stretched), ph, WICBitmapInterpolationModeFant);
    if (FAILED(hr)) return hr;
    return WicSourceToDib(scaler.Get(), cx, out);
}

// One sample to a bitmap: the buffer must hold every row the format describes.
HRESULT SampleToBitmap(IMFSample* sample, const MfFrameFormat& format, uint32_t cx, ThumbResult& out)
{
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->ConvertToContiguousBuffer(buffer.Put());
    if (FAILED(hr)) return hr;
    if (!buffer) return E_FAIL;
    BYTE* data = nullptr;
    DWORD maxLength = 0;
    DWORD length = 0;
    hr = buffer->Lock(&data, &maxLength, &length);
    if (FAILED(hr)) return hr;

    // The row length is the stride's magnitude. It must hold width x 4 bytes, and stride x height
    // must fit the locked length. Example: 1920 x 1080 with stride 7680 needs 8294400 bytes.
    const uint64_t rowBytes = format.stride < 0 ? -static_cast<int64_t>(format.stride) : format.stride;
    const uint64_t needed = rowBytes * format.height;
    if (rowBytes < static_cast<uint64_t>(format.width) * 4) {
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"MF: 行の長さが幅に足りません (stride=%ld, width=%u)",
                     static_cast<long>(format.stride), format.width);
        hr = E_FAIL;
    } else if (!data || needed > length) {
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"MF: バッファ長が不足 (%lu < %llu)", static_cast<unsigned long>(length),
                     static_cast<unsigned long long>(needed));
        hr = E_FAIL;
    } else {
        hr = FrameToBitmap(data, format, cx, out);
    }
    // Unlock runs on every path after a successful Lock, including the refusals above.
    buffer->Unlock();
    return hr;
}

// Drops Generate's reference on the work record when Generate returns, whichever path it takes.
struct WorkRecordRef {
    explicit WorkRecordRef(VideoMfWork* w) : work(w) {}
    ~WorkRecordRef()
    {
        if (work) work->Release();
    }
    VideoMfWork* work;
};

} // namespace

// The last of the two references frees the record. A bitmap still attached at that point is one
// nobody took, because Generate clears the field when it hands the bitmap on.
void VideoMfWork::Release()
{
    if (InterlockedDecrement(&refs) == 0) {
        if (bitmap) DeleteObject(bitmap);
        delete this;
    }
}

// MFShutdown is paired only with a successful MFStartup.
MfStartupGuard::~MfStartupGuard()
{
    if (SUCCEEDED(hr_)) MFShutdown();
}

void SetMfSourceReaderFactoryForTest(MfSourceReaderFactory factory) { g_readerFactoryForTest = factory; }

// Pieces outside 0 to 95 are dropped, and text that is not a number reads as 0. With nothing left,
// the list is 12 alone. Example: 12, 30, 150 gives 12 and 30.
std::vector<int32_t> ParseSeekPercents(const std::wstring& text)
{
    std::vector<int32_t> percents;
    for (const std::wstring& piece : Split(text, L',', true)) {
        const int value = _wtoi(piece.c_str());
        if (value >= 0 && value <= 95) percents.push_back(value);
    }
    if (percents.empty()) percents.push_back(12);
    return percents;
}

// Fills only what the type carries: a missing frame size or rotation leaves those fields as they
// were. GrabFrame relies on this when it reads a changed type into a copy of the old format.
HRESULT ReadVideoType(IMFMediaType* type, MfFrameFormat& format)
{
    if (!type) return E_POINTER;
    UINT64 packed = 0;
    if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &packed))) {
        // The frame size packs the width in the high 32 bits and the height in the low 32.
        format.width = static_cast<uint32_t>(packed >> 32);
        format.height = static_cast<uint32_t>(packed & 0xFFFFFFFFu);
    }
    UINT32 stride = 0;
    // The default stride arrives as a UINT32 holding a signed value, and the cast back keeps a
    // negative (bottom-up) stride. Without the attribute, rows are taken as width x 4, capped at
    // INT32_MAX.
    if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) && stride != 0)
        format.stride = static_cast<int32_t>(stride);
    else
        format.stride = static_cast<int32_t>(static_cast<uint64_t>(format.width) * 4 > INT32_MAX
                                                 ? INT32_MAX
                                                 : format.width * 4);
    UINT32 rotation = 0;
    if (SUCCEEDED(type->GetUINT32(MF_MT_VIDEO_ROTATION, &rotation)) &&
        (rotation == 90 || rotation == 180 || rotation == 270))
        format.rotation = rotation;
    packed = 0;
    // If either half is 0, square pixels are used instead, so FrameToBitmap never divides by 0.
    if (SUCCEEDED(type->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &packed)) && (packed >> 32) != 0 &&
        (packed & 0xFFFFFFFFu) != 0) {
        format.aspectNum = static_cast<uint32_t>(packed >> 32);
        format.aspectDen = static_cast<uint32_t>(packed & 0xFFFFFFFFu);
    } else {
        format.aspectNum = 1;
        format.aspectDen = 1;
    }
    return S_OK;
}

// Asks for any registered decoder (synchronous, asynchronous or local) that takes this subtype as
// input. Every activate object returned is released and the array is freed.
bool HasMfVideoDecoder(REFGUID subtype)
{
    MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, subtype};
    IMFActivate** found = nullptr;
    UINT32 count = 0;
    const UINT32 flags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_LOCALMFT |
                         MFT_ENUM_FLAG_SORTANDFILTER;
    const HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, flags, &input, nullptr, &found, &count);
    if (found) {
        for (UINT32 i = 0; i < count; ++i)
            if (found[i]) found[i]->Release();
        CoTaskMemFree(found);
    }
    return SUCCEEDED(hr) && count > 0;
}

// Returns a reason to refuse, or nullptr to let the decode go ahead. A chroma of 0 passes as
// 4:2:0. H.264 is judged only from the probe's fields, while HEVC, AV1 and VP9 also need a
// registered decoder. Codecs not listed always pass.
const wchar_t* VideoGateRefusal(const VideoInfo& info)
{
    const bool chroma420 = info.chroma == 420 || info.chroma == 0;
    switch (info.codec) {
    case VideoCodec::H264:
        if (info.bitDepth > 8 || !chroma420 || info.profile == 44 || info.profile == 110 ||
            info.profile == 122 || info.profile == 244)
            return L"H.264 の 10bit / 4:2:2 / 4:4:4 は Windows の標準デコーダが扱えない";
        return nullptr;
    case VideoCodec::Hevc:
        if (info.bitDepth > 10 || !chroma420)
            return L"HEVC の 12bit / 4:2:2 / 4:4:4 は Windows のデコーダが扱えない";
        if (!HasMfVideoDecoder(MFVideoFormat_HEVC))
            return L"HEVC のデコーダ（Store の «HEVC ビデオ拡張機能»）が入っていない";
        return nullptr;
    case VideoCodec::Av1:
        if (!HasMfVideoDecoder(MFVideoFormat_AV1))
            return L"AV1 のデコーダ（Store の «AV1 Video Extension»）が入っていない";
        return nullptr;
    case VideoCodec::Vp9:
        if (info.bitDepth > 8) return L"VP9 の 10bit / 12bit は Windows の変換がうまく働かない";
        if (!HasMfVideoDecoder(MFVideoFormat_VP90))
            return L"VP9 のデコーダ（Store の «VP9 ビデオ拡張機能»）が入っていない";
        return nullptr;
    default:
        return nullptr;
    }
}

const wchar_t* VideoMfHandler::Name() const { return L"video-mf"; }

bool VideoMfHandler::IsAvailable() { return true; }

// The gate and the abandoned-worker check run before any thread or global interface table entry is
// made, so a refusal has nothing to undo.
HRESULT VideoMfHandler::Generate(const ThumbRequest& request, ThumbResult& result)
{
    InputSource* source = request.source;
    if (!source) return E_UNEXPECTED;

    // The probe can read megabytes: with too little time left there is no point starting it.
    if (request.deadline != 0 && TimeLeft(request.deadline) < 500) return kTimeout;

    VideoInfo info;
    // A failed probe skips the gate and leaves the decision to Media Foundation.
    if (SUCCEEDED(source->ProbeVideo(info))) {
        if (const wchar_t* reason = VideoGateRefusal(info)) {
            if (LogEnabled(kLogInfo))
                LogWrite(kLogInfo, L"MF: %s %s %d bit %d のため使いません（%s）: %s", info.container,
                         CodecName(info.codec), static_cast<int>(info.bitDepth), static_cast<int>(info.chroma),
                         reason, request.name.c_str());
            return kUnsupportedCodec;
        }
    }

    MfFrameRequest local;
    local.path = source->Path();
    local.name = request.name;
    local.cx = request.cx;
    local.deadline = request.deadline;

    IStream* inputStream = nullptr;
    // With no path, the input source's stream is used, and it must exist.
    if (local.path.empty()) {
        inputStream = source->Stream();
        if (!inputStream) return E_UNEXPECTED;
    }

    const LONG abandoned = ReadAtomic(AbandonedMfWorkers);
    // Even one stalled worker keeps Media Foundation out of this and later requests until it
    // finishes.
    if (abandoned >= 1) {
        if (LogEnabled(kLogInfo))
            LogWrite(kLogInfo, L"MF: 前に止まった処理が %ld 件残っているため使いません: %s",
                     static_cast<long>(abandoned), local.name.c_str());
        return kBusy;
    }

    uint32_t timeout = 0;
    // LimitHandlerTimeout works out the wait from the setting, the bounds 1000 and 60000, and the
    // request's deadline. When it refuses, the request times out before any work starts.
    if (!LimitHandlerTimeout(TimeoutSetting(), 1000, 60000, local.deadline, GetTickCount64(), timeout))
        return kTimeout;

    // A stream crosses into the worker's apartment through the global interface table, behind a
    // wrapper that this handler cuts off if it gives the worker up.
    ComPtr<IGlobalInterfaceTable> git;
    ComPtr<CutOffStream> workerStream;
    DWORD cookie = 0;
    if (inputStream) {
        HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGlobalInterfaceTable, git.PutVoid());
        if (FAILED(hr) || !git) {
            if (LogEnabled(kLogDebug))
                LogWrite(kLogDebug, L"MF: GIT を取得できません hr=0x%08lX", static_cast<unsigned long>(hr));
            return FAILED(hr) ? hr : E_FAIL;
        }
        workerStream.Attach(CutOffStream::Create(inputStream));
        if (!workerStream) return E_OUTOFMEMORY;
        // The worker gets the stream back with GetInterfaceFromGlobal under this cookie.
        hr = git->RegisterInterfaceInGlobal(static_cast<IStream*>(workerStream.Get()), IID_IStream, &cookie);
        if (FAILED(hr)) return hr;
    }
    // Revokes at most once, because the cookie is zeroed after the first call.
    auto revoke = [&]() {
        if (cookie != 0) {
            git->RevokeInterfaceFromGlobal(cookie);
            cookie = 0;
        }
    };

    // The record carries one reference for this handler and one for the worker.
    VideoMfWork* work = new (std::nothrow) VideoMfWork();
    if (!work) {
        revoke();
        return E_OUTOFMEMORY;
    }
    try {
        work->request = std::move(local);
    } catch (const std::bad_alloc&) {
        delete work;
        revoke();
        return E_OUTOFMEMORY;
    }
    work->streamCookie = cookie;

    // Holds the library's object count for the worker until its last instruction.
    UniqueHandle thread(CreateModuleThread(VideoMfWorkerThread, work));
    // No worker started, so both references are dropped here and the record is freed.
    if (!thread) {
        work->Release();
        work->Release();
        revoke();
        return E_FAIL;
    }
    WorkRecordRef handlerRef(work);

    bool finished;
    if (inputStream) {
        HANDLE handles[1] = {thread.Get()};
        DWORD index = 0;
        // CoWaitForMultipleHandles keeps dispatching COM calls during the wait, which the worker's
        // calls into this thread's stream can depend on. Path input needs only a plain wait.
        finished = CoWaitForMultipleHandles(0, timeout, 1, handles, &index) >= 0;
    } else {
        finished = WaitForSingleObject(thread.Get(), timeout) == WAIT_OBJECT_0;
    }
    // Closes only the handle; an unfinished worker keeps running.
    thread.Reset();

    // The compare-exchange settles a worker that finishes right at the timeout. If the worker
    // already stored Done, its result is taken; otherwise the state becomes Abandoned and the
    // worker sees that when it ends.
    if (finished || InterlockedCompareExchange(&work->state, kMfAbandoned, kMfRunning) == kMfDone) {
        revoke();
        if (FAILED(work->result)) return work->result;
        if (!work->bitmap) return E_FAIL;
        result.Reset();
        result.bitmap = work->bitmap;
        result.alpha = work->alpha;
        // Clearing the field keeps Release from deleting the bitmap that result now owns.
        work->bitmap = nullptr;
        return work->result;
    }

    // From here the worker runs on alone with its own reference, and handlerRef drops Generate's
    // reference.
    const LONG count = InterlockedIncrement(&AbandonedMfWorkers);
    if (LogEnabled(kLogError))
        LogWrite(kLogError,
                 L"MF: 処理がタイムアウトしました (%lu ms)。止まった処理は %ld 件です。しばらく Media Foundation を使いません: %s",
                 static_cast<unsigned long>(timeout), static_cast<long>(count), work->request.name.c_str());
    // The wrapper is cut off before the cookie is revoked, because the worker may already hold the
    // stream.
    if (workerStream) workerStream->CutOff();
    revoke();
    return kTimeout;
}

DWORD WINAPI VideoMfWorkerThread(void* param)
{
    VideoMfWork* work = static_cast<VideoMfWork*>(param);
    // The worker joins the multithreaded apartment, and CoUninitialize follows only a successful
    // call.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    ThumbResult local;
    HRESULT outcome = E_FAIL;
    // Any exception ends as E_UNEXPECTED, so the state change and Release below are always
    // reached.
    try {
        if (work->streamCookie != 0) {
            ComPtr<IGlobalInterfaceTable> git;
            ComPtr<IStream> stream;
            outcome = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IGlobalInterfaceTable, git.PutVoid());
            if (SUCCEEDED(outcome) && !git) outcome = E_FAIL;
            if (SUCCEEDED(outcome))
                outcome = git->GetInterfaceFromGlobal(work->streamCookie, IID_IStream, stream.PutVoid());
            if (SUCCEEDED(outcome) && !stream) outcome = E_FAIL;
            if (SUCCEEDED(outcome)) outcome = VideoMfHandler::GrabFrame(work->request, stream.Get(), local);
        } else {
            outcome = VideoMfHandler::GrabFrame(work->request, nullptr, local);
        }
    } catch (...) {
        local.Reset();
        outcome = E_UNEXPECTED;
    }

    // Only a successful result leaves a bitmap in the record; on failure, whatever was made is
    // dropped.
    if (FAILED(outcome)) {
        local.Reset();
    } else if (local.bitmap) {
        work->alpha = local.alpha;
        work->bitmap = local.Detach();
    }
    work->result = outcome;

    if (SUCCEEDED(com)) CoUninitialize();

    // Running becomes Done. If Generate has already switched the state to Abandoned, this worker
    // is one of those the counter counts, so it lowers the counter itself.
    if (InterlockedCompareExchange(&work->state, kMfDone, kMfRunning) == kMfAbandoned) {
        InterlockedDecrement(&AbandonedMfWorkers);
        if (LogEnabled(kLogInfo))
            LogWrite(kLogInfo, L"MF: 置き去りになっていた処理がようやく終わりました: %s", work->request.name.c_str());
    }
    // The worker's reference goes last; after it, the record may already be freed.
    work->Release();
    // The module share goes last, in CreateModuleThread's frame once this returns.
    return 0;
}

// Runs on the worker thread. Frames are read at each seek percent in turn, and the first frame
// whose content score reaches mincontentscore ends the search. Otherwise the best-scoring frame is
// kept, but it is still refused if it stays below that score.
HRESULT VideoMfHandler::GrabFrame(const MfFrameRequest& request, IStream* stream, ThumbResult& result)
{
    MfStartupGuard startup(MFStartup(MF_VERSION, MFSTARTUP_LITE));
    if (FAILED(startup.Result())) return E_FAIL;

    ComPtr<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(attributes.Put(), 4);
    if (FAILED(hr)) return hr;
    if (!attributes) return E_FAIL;
    // Video processing lets the reader convert decoded frames to the RGB32 output requested below;
    // hardware decoding is turned off.
    attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, TRUE);
    attributes->SetUINT32(MF_SOURCE_READER_DISABLE_DXVA, TRUE);

    // Declared after the guard: the reader goes before Media Foundation shuts down.
    ComPtr<IMFSourceReader> reader;
    hr = (request.path.empty() && !stream) ? E_UNEXPECTED
                                            : OpenSourceReader(request, stream, attributes.Get(), reader);
    if (SUCCEEDED(hr) && !reader) hr = E_FAIL;
    if (FAILED(hr)) {
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"MF: ソースを開けません hr=0x%08lX: %s", static_cast<unsigned long>(hr),
                     request.name.c_str());
        return hr;
    }

    // All streams are deselected first, so reads deliver only the first video stream.
    reader->SetStreamSelection(static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    hr = reader->SetStreamSelection(kFirstVideo, TRUE);
    if (FAILED(hr)) return hr;

    ComPtr<IMFMediaType> wanted;
    hr = MFCreateMediaType(wanted.Put());
    if (FAILED(hr)) return hr;
    if (!wanted) return E_FAIL;
    wanted->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    wanted->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    hr = reader->SetCurrentMediaType(kFirstVideo, nullptr, wanted.Get());
    if (FAILED(hr)) {
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"MF: RGB32 出力に設定できません hr=0x%08lX", static_cast<unsigned long>(hr));
        return hr;
    }

    MfFrameFormat format;
    hr = ReadCurrentFormat(reader.Get(), format);
    if (FAILED(hr)) return hr;
    if (!FrameSizeUsable(format)) return E_FAIL;
    if (LogEnabled(kLogDebug))
        LogWrite(kLogDebug, L"MF: %ux%u stride=%ld rot=%u par=%u:%u", format.width, format.height,
                 static_cast<long>(format.stride), format.rotation, format.aspectNum, format.aspectDen);

    // Signed: a clip shorter than the end margin gives a negative latest position, not a huge one.
    const int64_t duration = ReadDuration(reader.Get());
    Config& config = Config::Instance();
    const std::vector<int32_t> percents =
        ParseSeekPercents(config.GetString(kSection, L"seekpercents", L"12, 30, 50, 70"));
    const int32_t seekMaxSec = config.GetInt(kSection, L"seekmaxsec", 20);
    int32_t minScoreSetting = config.GetInt(kSection, L"mincontentscore", 6);
    if (minScoreSetting < 0) minScoreSetting = 0;
    const double minScore = minScoreSetting;
    int32_t maxFrames = config.GetInt(kSection, L"maxframes", 12);
    // Clamps the reads per position to 1 through 60: 0 or 1 gives 1, and 100 gives 60.
    maxFrames = maxFrames < 2 ? 1 : (maxFrames > 60 ? 60 : maxFrames);

    // Example: a 600 s clip has a duration of 6000000000 ticks, so one percent is 6 s. 12 percent
    // would be 72 s, but the first position is capped at seekmaxsec, 20 s by default.
    const int64_t onePercent = duration / 100;
    const int64_t firstCap = static_cast<int64_t>(seekMaxSec > 0 ? seekMaxSec : 0) * kTicksPerSecond;
    const int64_t latest = duration - kEndMargin;

    ThumbResult best;
    double bestScore = -1.0;
    for (size_t i = 0; i < percents.size(); ++i) {
        if (DeadlineReached(request.deadline)) break;
        const int32_t p = percents[i];

        int64_t position = 0;
        if (duration > 0) {
            position = p * onePercent;
            if (i == 0 && seekMaxSec >= 1 && position > firstCap) position = firstCap;
            if (position < 0) position = 0;
            // A position past the end margin moves to the middle. For a 0.2 s clip the latest
            // position is negative, so every non-zero position becomes 0.1 s.
            if (position > latest) position = duration / 2;
            // A position of 0 issues no seek, so reading goes on from wherever the reader stands.
            if (position != 0) {
                PROPVARIANT at;
                PropVariantInit(&at);
                at.vt = VT_I8;
                at.hVal.QuadPart = position;
                reader->SetCurrentPosition(GUID_NULL, at);
                PropVariantClear(&at);
            }
        }

        MfFrameFormat frameFormat = format;
        ComPtr<IMFSample> sample;
        // ReadSample can succeed without a sample, for example on a type change, so up to
        // maxFrames reads are tried. A failure or end of stream gives up on this position.
        for (int32_t tries = 0; tries < maxFrames; ++tries) {
            if (DeadlineReached(request.deadline)) break;
            DWORD flags = 0;
            LONGLONG timestamp = 0;
            hr = reader->ReadSample(kFirstVideo, 0, nullptr, &flags, &timestamp, sample.Put());
            if (FAILED(hr) || (flags & MF_SOURCE_READERF_ENDOFSTREAM)) {
                sample = nullptr;
                break;
            }
            if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
                // Reads into a copy, so fields the new type lacks keep their old values.
                MfFrameFormat changed = frameFormat;
                if (SUCCEEDED(ReadCurrentFormat(reader.Get(), changed))) {
                    frameFormat = changed;
                    // The reader keeps the new type: later positions' frames come in it too.
                    format = changed;
                }
            }
            if (sample) break;
        }
        // A type change may announce any size; the one first read was checked, so must this be.
        if (!sample || !FrameSizeUsable(frameFormat)) continue;

        ThumbResult frame;
        // A frame that cannot be converted skips this position rather than failing the whole grab.
        if (FAILED(SampleToBitmap(sample.Get(), frameFormat, request.cx, frame)) || !frame.bitmap) continue;
        sample = nullptr;

        const double score = ContentScore(frame);
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"MF: %d%% (%.1fs) -> score=%.1f", static_cast<int>(p),
                     static_cast<double>(position) / kTicksPerSecond, score);
        // Only a strictly higher score replaces the kept frame, so on a tie the earlier position
        // wins.
        if (score > bestScore) {
            best.Reset();
            best.alpha = frame.alpha;
            best.bitmap = frame.Detach();
            bestScore = score;
        }
        // With no known duration there is nowhere else to seek, so the first scored frame decides.
        if (score >= minScore || duration <= 0) break;
    }

    // A best frame still under the threshold is refused, so that another handler can try.
    if (best.bitmap && bestScore >= minScore) {
        result.Reset();
        result.alpha = best.alpha;
        result.bitmap = best.Detach();
        return S_OK;
    }
    if (best.bitmap) {
        if (LogEnabled(kLogDebug))
            LogWrite(kLogDebug, L"MF: どの位置もほぼ単色 (best=%.1f < %.1f)。次のハンドラへ回します。", bestScore,
                     minScore);
        return E_FAIL;
    }
    if (LogEnabled(kLogDebug))
        LogWrite(kLogDebug, L"MF: フレームを取得できませんでした: %s", request.name.c_str());
    return E_FAIL;
}

HandlerPtr MakeVideoMfHandler() { return HandlerPtr(new VideoMfHandler()); }

} // namespace zv
