/*
 * Decodes pictures through WIC from a file path, a memory buffer or a stream, or wraps raw pixels,
 * and turns each into a fitted 32-bit top-down DIB held by a ThumbResult. Before a decoder is made
 * for a file, buffer or stream, CheckHeaderDecodeSize reads a PNG or JPEG header through a
 * HeaderReader built for that source, and refuses pictures whose full decode would pass the cap.
 * WicDecodeFrame then takes the first frame and reads its EXIF orientation. Where the frame offers
 * the source transform, the decoder prescales; otherwise the full size is checked. The picture is
 * then turned and scaled to the fitted target and handed to WicSourceToDib, which converts it to
 * BGRA, copies it into a DIB and scans its alpha. The only state shared between calls is the kept
 * answer to whether the JPEG decoder scales while decoding.
 */
#include "engine/Imaging.h"

#include "engine/DecodeLimits.h"
#include "engine/Holders.h"
#include "engine/ImageHeader.h"
#include "engine/Log.h"
#include "engine/StringUtil.h"
#include "engine/ThumbResult.h"
#include "engine/WicSourceTransform.h"

#include <propidl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <vector>

namespace zv {

namespace {

constexpr wchar_t kJpegOrientationQuery[] = L"/app1/ifd/{ushort=274}";
constexpr wchar_t kTiffOrientationQuery[] = L"/ifd/{ushort=274}";

// One query of the orientation tag. True when the reader answered at all; a value of a type
// other than the three integer types the tag comes in counts as 1 (upright).
bool QueryOrientation(IWICMetadataQueryReader* reader, const wchar_t* query, uint32_t& value)
{
    // Initialised first so that both clears below act on a valid variant, whether or not the
    // reader filled it.
    PROPVARIANT var;
    PropVariantInit(&var);
    HRESULT hr = reader->GetMetadataByName(query, &var);
    if (FAILED(hr)) {
        PropVariantClear(&var);
        return false;
    }
    // The tag may come as a 16-bit unsigned or a 32-bit integer. A negative VT_I4, such as -1,
    // becomes 4294967295, which IsOrientation then rejects.
    switch (var.vt) {
    case VT_UI2: value = var.uiVal; break;
    case VT_I4: value = static_cast<uint32_t>(var.lVal); break;
    case VT_UI4: value = var.ulVal; break;
    default: value = 1; break;
    }
    PropVariantClear(&var);
    return true;
}

// Only 1 to 8 count; any other value makes ReadExifOrientation try the next path or fall back to
// 1.
bool IsOrientation(uint32_t value) { return value >= 1 && value <= 8; }

uint32_t FrameOrientation(IWICBitmapFrameDecode* frame)
{
    ComPtr<IWICMetadataQueryReader> reader;
    // A frame whose metadata reader cannot be had counts as upright.
    if (FAILED(frame->GetMetadataQueryReader(reader.Put())) || !reader) return 1;
    return ReadExifOrientation(reader.Get());
}

// A scaler over source at exactly width x height, as a picture source.
HRESULT MakeScaler(IWICImagingFactory* factory, IWICBitmapSource* source, uint32_t width,
                   uint32_t height, ComPtr<IWICBitmapSource>& out)
{
    ComPtr<IWICBitmapScaler> scaler;
    HRESULT hr = factory->CreateBitmapScaler(scaler.Put());
    if (FAILED(hr)) return hr;
    if (!scaler) return E_FAIL;
    hr = scaler->Initialize(source, width, height, WICBitmapInterpolationModeFant);
    if (FAILED(hr)) return hr;
    // Handed back as a plain picture source so that callers can chain it like any other.
    return scaler.As(out);
}

HRESULT MakeFlipRotator(IWICImagingFactory* factory, IWICBitmapSource* source,
                        WICBitmapTransformOptions options, ComPtr<IWICBitmapSource>& out)
{
    ComPtr<IWICBitmapFlipRotator> rotator;
    HRESULT hr = factory->CreateBitmapFlipRotator(rotator.Put());
    if (FAILED(hr)) return hr;
    if (!rotator) return E_FAIL;
    hr = rotator->Initialize(source, options);
    if (FAILED(hr)) return hr;
    return rotator.As(out);
}


// Declared ahead because OpenFileDecoder uses it, while its body comes after the header readers it
// needs.
HRESULT CheckFileHeaderDecodeSize(const wchar_t* path);

// The factory comes back too: the frame's scaler and rotator are made from it.
HRESULT OpenFileDecoder(const wchar_t* path, ComPtr<IWICImagingFactory>& factory,
                        ComPtr<IWICBitmapDecoder>& decoder)
{
    // The header check runs before the factory exists, so an oversize PNG or JPEG never reaches
    // CreateDecoderFromFilename, which may decode while it opens.
    HRESULT hr = CheckFileHeaderDecodeSize(path);
    if (FAILED(hr)) return hr;
    hr = CreateWicFactory(factory.Put());
    if (FAILED(hr)) return hr;
    if (!factory) return E_FAIL;
    hr = factory->CreateDecoderFromFilename(path, nullptr, GENERIC_READ,
                                            WICDecodeMetadataCacheOnDemand, decoder.Put());
    // A success code without a decoder becomes E_FAIL, so callers can rely on decoder being set
    // whenever hr succeeds.
    if (SUCCEEDED(hr) && !decoder) hr = E_FAIL;
    return hr;
}

// Whether the platform's JPEG decoder scales while it decodes (its frames offer the source
// transform). Such a decoder opens a file without decoding it; one without it may decode the
// whole picture as it opens. Asked of a tiny JPEG made here; the answer is kept once known (a
// thread without COM, where the question cannot be asked, gets "no" without it being kept).
bool AskJpegDecoderScales(bool& known)
{
    // known stays false until COM and a memory stream are both available. From then on, any
    // failure in encoding or decoding is a real answer of no.
    known = false;
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CreateWicFactory(factory.Put())) || !factory) return false;
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put())) || !stream) return false;
    known = true;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frameEncode;
    ComPtr<IPropertyBag2> properties;
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    // An 8 x 8 all-zero picture in 24-bit BGR. Each row is 8 x 3 = 24 bytes, the stride passed to
    // WritePixels.
    BYTE pixels[8 * 8 * 3] = {};
    if (FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.Put())) || !encoder ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(frameEncode.Put(), properties.Put())) || !frameEncode ||
        FAILED(frameEncode->Initialize(properties.Get())) || FAILED(frameEncode->SetSize(8, 8)) ||
        FAILED(frameEncode->SetPixelFormat(&format)) ||
        FAILED(frameEncode->WritePixels(8, 24, sizeof(pixels), pixels)) || FAILED(frameEncode->Commit()) ||
        FAILED(encoder->Commit()))
        return false;
    // The encoder left the stream at its end; the decoder must read from the first byte.
    LARGE_INTEGER zero = {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWicBitmapSourceTransform> transform;
    // Yes only when a decoder made from that JPEG yields a first frame that answers to the source
    // transform interface. Any failure along the way means no.
    return SUCCEEDED(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                      decoder.Put())) &&
           decoder && SUCCEEDED(decoder->GetFrame(0, frame.Put())) && frame &&
           SUCCEEDED(frame->QueryInterface(kIID_IWICBitmapSourceTransform, transform.PutVoid())) && transform;
}

bool JpegDecoderScales()
{
    // 0 not asked yet, 1 no, 2 yes.
    static std::atomic<int> answer{0};
    // A kept answer returns at once. Threads that both find 0 each ask, and the later store
    // overwrites the earlier one.
    const int kept = answer.load();
    if (kept != 0) return kept == 2;
    bool known = false;
    const bool scales = AskJpegDecoderScales(known);
    // Not kept when the question could not be asked, so a later thread with COM still gets to ask.
    if (known) answer.store(scales ? 2 : 1);
    return scales;
}

// Refuses, from its header alone, a PNG or JPEG whose decode would pass the cap, before a
// decoder is made for it. A JPEG decoder that scales while decoding needs an eighth per side.
HRESULT CheckHeaderDecodeSize(const HeaderReader& read)
{
    const ImageHeader header = ReadImageHeader(read);
    // Anything but PNG or JPEG, or an unreadable header, passes here, and the decoder judges the
    // file as usual.
    if (header.kind == ImageKind::Unknown) return S_OK;
    if (header.frameNotReached) {
        // A scaling decoder opens the file without decoding it and its frame size is checked
        // later; one that decodes while opening must not meet a size nobody has looked at.
        if (JpegDecoderScales()) return S_OK;
        if (LogEnabled(kLogInfo)) LogWrite(kLogInfo, L"JPEG のフレームヘッダまでたどれないのでデコードしません");
        // Refused with the same code as an oversize picture, so callers treat both refusals alike.
        return E_OUTOFMEMORY;
    }
    // Example: a 40000 x 30000 JPEG needs 40000 x 30000 x 4 bytes, about 4.5 GiB, which is past
    // the 1 GiB cap. With a scaling decoder it is checked as (40000+7)/8 = 5000 by (30000+7)/8 =
    // 3750, about 72 MiB, which fits. The decoder is asked only when the full size fails, so
    // ordinary pictures never pay for the probe JPEG.
    uint64_t width = header.width, height = header.height;
    if (header.kind == ImageKind::Jpeg && !FitsDecodeCap(width, height) && JpegDecoderScales()) {
        width = (width + 7) / 8;
        height = (height + 7) / 8;
    }
    return CheckFullSizeDecode(width, height);
}

HeaderReader MemoryHeaderReader(const void* bytes, size_t length)
{
    return [bytes, length](uint64_t offset, size_t count, uint8_t* out) {
        // offset is checked against length first, so length - offset cannot wrap and offset +
        // count is never formed. A read running past the end fails instead of copying.
        if (offset > length || count > length - offset) return false;
        std::memcpy(out, static_cast<const uint8_t*>(bytes) + offset, count);
        return true;
    };
}

// The file's first 64 KiB are read once; a header further in is read where it lies.
HeaderReader FileHeaderReader(const wchar_t* path, std::vector<uint8_t>& head)
{
    // The path is copied into the lambda, but head is captured by reference, so the vector passed
    // in must outlive every use of the reader.
    std::wstring file(path);
    // Its result is not checked. Whatever head ends up holding serves the requests it covers, and
    // every other request goes to a direct read of the file.
    ReadFileRange(file, 0, 65536, head);
    return [file, &head](uint64_t offset, size_t count, uint8_t* out) {
        if (offset <= head.size() && count <= head.size() - offset) {
            std::memcpy(out, head.data() + offset, count);
            return true;
        }
        std::vector<uint8_t> piece;
        // Reached for bytes outside the first 64 KiB, such as a JPEG frame header that lies after
        // large segments.
        if (!ReadFileRange(file, offset, count, piece)) return false;
        std::memcpy(out, piece.data(), count);
        return true;
    };
}

// Reads through the stream from where the decoder will start; the caller puts it back.
HeaderReader StreamHeaderReader(IStream* stream, uint64_t start)
{
    return [stream, start](uint64_t offset, size_t count, uint8_t* out) {
        LARGE_INTEGER move;
        // Offsets are taken from start, so the header walk sees the image as if the stream began
        // where the decoder will begin.
        move.QuadPart = static_cast<LONGLONG>(start + offset);
        if (FAILED(stream->Seek(move, STREAM_SEEK_SET, nullptr))) return false;
        size_t got = 0;
        // Stream reads may return fewer bytes than asked, so the loop reads until count bytes have
        // arrived. A read of zero bytes fails the whole request rather than looping forever.
        while (got < count) {
            ULONG n = 0;
            if (FAILED(stream->Read(out + got, static_cast<ULONG>(count - got), &n)) || n == 0) return false;
            got += std::min<size_t>(n, count - got);
        }
        return true;
    };
}

HRESULT CheckFileHeaderDecodeSize(const wchar_t* path)
{
    // head lives until the check returns, which is as long as the reader holding a reference to it
    // is used.
    std::vector<uint8_t> head;
    return CheckHeaderDecodeSize(FileHeaderReader(path, head));
}

} // namespace

FittedSize FitToEdge(uint32_t width, uint32_t height, uint32_t cx)
{
    // A picture already within cx on both sides keeps its size, so nothing is ever enlarged.
    if (width <= cx && height <= cx) return {width, height};
    // Example: 4000 x 3000 with cx 256 gives a scale of 0.064. That makes 4000 x 0.064 + 0.5 =
    // 256.5, truncated to 256, and 3000 x 0.064 + 0.5 = 192.5, truncated to 192.
    const double scale = static_cast<double>(cx) / static_cast<double>(width > height ? width : height);
    auto side = [scale](uint32_t n) {
        uint32_t v = static_cast<uint32_t>(static_cast<double>(n) * scale + 0.5);
        // A very thin picture can round a side to 0. For example, 10000 x 1 at cx 256 gives 1 x
        // 0.0256 + 0.5 = 0.5256, truncated to 0, which is lifted to 1 so the DIB stays valid.
        return v == 0 ? 1u : v;
    };
    return {side(width), side(height)};
}

WICBitmapTransformOptions OrientationTransform(uint32_t orientation)
{
    switch (orientation) {
    case 2: return WICBitmapTransformFlipHorizontal;
    case 3: return WICBitmapTransformRotate180;
    case 4: return WICBitmapTransformFlipVertical;
    // Orientations 5 and 7 need a quarter turn combined with a horizontal flip, given to the
    // flip-rotator as one options value.
    case 5: return static_cast<WICBitmapTransformOptions>(WICBitmapTransformRotate90 | WICBitmapTransformFlipHorizontal);
    case 6: return WICBitmapTransformRotate90;
    case 7: return static_cast<WICBitmapTransformOptions>(WICBitmapTransformRotate270 | WICBitmapTransformFlipHorizontal);
    case 8: return WICBitmapTransformRotate270;
    default: return WICBitmapTransformRotate0;
    }
}

bool OrientationSwapsSides(uint32_t orientation) { return orientation >= 5 && orientation <= 8; }

uint32_t ReadExifOrientation(IWICMetadataQueryReader* reader)
{
    if (!reader) return 1;
    uint32_t value = 0;
    // The JPEG APP1 path is tried first. A missing value, or one outside 1..8, there still lets
    // the TIFF path answer.
    if (QueryOrientation(reader, kJpegOrientationQuery, value) && IsOrientation(value)) return value;
    if (QueryOrientation(reader, kTiffOrientationQuery, value) && IsOrientation(value)) return value;
    return 1;
}

UniqueBitmap MakeTopDownDib(uint32_t width, uint32_t height, void*& bits)
{
    // Cleared first, so every failure, including the size refusal just below, leaves bits null.
    bits = nullptr;
    // biWidth and biHeight are signed LONGs, so larger sides would turn negative when cast.
    if (width > static_cast<uint32_t>(LONG_MAX) || height > static_cast<uint32_t>(LONG_MAX))
        return UniqueBitmap();
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    // A negative height makes the section top-down, so row 0 is the picture's top, the same row
    // order CopyPixels writes.
    info.bmiHeader.biHeight = -static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return UniqueBitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
}

HRESULT CheckFullSizeDecode(uint64_t width, uint64_t height)
{
    if (FitsDecodeCap(width, height)) return S_OK;
    if (LogEnabled(kLogInfo))
        LogWrite(kLogInfo, L"画像が大きすぎるのでデコードしません (%llux%llu, 上限 %llu MiB)",
                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                 static_cast<unsigned long long>(kMaxDecodeBytes / 1048576));
    return E_OUTOFMEMORY;
}

HRESULT CreateWicFactory(IWICImagingFactory** factory)
{
    if (!factory) return E_POINTER;
    // Anything already in the slot is released and cleared before creation, so the old reference
    // is not carried over.
    if (*factory) {
        (*factory)->Release();
        *factory = nullptr;
    }
    // In-process server only. On a thread that has not initialised COM, this call fails, which is
    // the failure AskJpegDecoderScales treats as not knowing.
    return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IWICImagingFactory, reinterpret_cast<void**>(factory));
}

HRESULT WicSourceToDib(IWICBitmapSource* source, uint32_t cx, ThumbResult& out)
{
    if (!source) return E_INVALIDARG;
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CreateWicFactory(factory.Put());
    if (FAILED(hr)) return hr;
    if (!factory) return E_FAIL;

    UINT width = 0, height = 0;
    hr = source->GetSize(&width, &height);
    if (FAILED(hr)) return hr;
    // An empty source cannot become a DIB, so it is refused before any buffer is sized.
    if (width == 0 || height == 0) return E_FAIL;

    const FittedSize fit = FitToEdge(width, height, cx);
    ComPtr<IWICBitmapSource> fitted;
    // When no fit is needed, the source itself is used without a scaler.
    if (fit.width == width && fit.height == height) {
        fitted.Reset(source);
    } else {
        hr = MakeScaler(factory.Get(), source, fit.width, fit.height, fitted);
        if (FAILED(hr)) return hr;
    }

    ComPtr<IWICBitmapSource> bgra;
    // Conversion to 32bppBGRA gives the DIB's byte layout whatever the source's own format.
    hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, fitted.Get(), bgra.Put());
    if (FAILED(hr)) return hr;
    if (!bgra) return E_FAIL;

    // CopyPixels takes 32-bit sizes; a picture past that cannot be a DIB section anyway.
    const uint64_t stride = static_cast<uint64_t>(fit.width) * 4;
    const uint64_t bufferSize = stride * fit.height;
    // Example: a fit of 40000 x 30000 would need 160000-byte rows and 4.8e9 bytes in all, which is
    // past UINT_MAX, so it is refused.
    if (stride > UINT_MAX || bufferSize > UINT_MAX) return E_OUTOFMEMORY;

    void* bits = nullptr;
    UniqueBitmap dib = MakeTopDownDib(fit.width, fit.height, bits);
    if (!dib || !bits) return E_OUTOFMEMORY;

    hr = bgra->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(bufferSize),
                          static_cast<BYTE*>(bits));
    if (FAILED(hr)) return hr;

    // Alpha type 1 when every pixel is fully opaque, and 2 as soon as one alpha byte is below 255.
    // The scan starts at offset 3, the A of the first BGRA pixel, and steps one pixel at a time.
    uint32_t alpha = 1;
    const BYTE* pixel = static_cast<const BYTE*>(bits);
    for (uint64_t i = 3; i < bufferSize; i += 4) {
        if (pixel[i] != 255) {
            alpha = 2;
            break;
        }
    }

    // out is reset only here, after the last step that can fail, so an earlier failure leaves out
    // untouched.
    out.Reset();
    out.bitmap = dib.Release();
    out.alpha = alpha;
    return S_OK;
}

HRESULT WicDecodeFrame(IWICImagingFactory* factory, IWICBitmapDecoder* decoder, uint32_t cx,
                       ThumbResult& out, bool applyOrientation)
{
    if (!factory || !decoder) return E_INVALIDARG;
    ComPtr<IWICBitmapFrameDecode> frame;
    HRESULT hr = decoder->GetFrame(0, frame.Put());
    if (FAILED(hr)) return hr;
    if (!frame) return E_FAIL;

    UINT width = 0, height = 0;
    hr = frame->GetSize(&width, &height);
    if (FAILED(hr)) return hr;
    if (width == 0 || height == 0) return E_FAIL;

    // The orientation is read before sizing because orientations 5 to 8 swap sides. For example, a
    // 3000 x 4000 frame marked 6 is fitted as 4000 x 3000, giving a target of 256 x 192 at cx 256.
    const uint32_t orientation = applyOrientation ? FrameOrientation(frame.Get()) : 1;
    const bool swapped = OrientationSwapsSides(orientation);
    const FittedSize target = swapped ? FitToEdge(height, width, cx) : FitToEdge(width, height, cx);

    // Large pictures: let the decoder scale while it decodes where it can. Optional.
    ComPtr<IWICBitmapSource> current;
    ComPtr<IWicBitmapSourceTransform> transform;
    if (SUCCEEDED(frame->QueryInterface(kIID_IWICBitmapSourceTransform, transform.PutVoid())) &&
        transform) {
        // The request is in stored-frame axes, so a swapped target asks with its sides exchanged.
        // GetClosestSize rewrites both values to a size the decoder can produce.
        UINT closeW = swapped ? target.height : target.width;
        UINT closeH = swapped ? target.width : target.height;
        // Taken only when the decoder's size is a real reduction in width and itself within the
        // decode cap; otherwise current stays empty and the full-size path below runs.
        if (SUCCEEDED(transform->GetClosestSize(&closeW, &closeH)) && closeW != 0 && closeH != 0 &&
            closeW < width && FitsDecodeCap(closeW, closeH)) {
            ComPtr<IWICBitmapSource> prescaled;
            if (SUCCEEDED(MakeScaler(factory, frame.Get(), closeW, closeH, prescaled)))
                current = std::move(prescaled);
        }
    }
    if (!current) {
        // The decoder produces the whole frame: refuse before it allocates a size that a
        // header alone can claim (some decoders crash instead of failing on one).
        hr = CheckFullSizeDecode(width, height);
        if (FAILED(hr)) return hr;
        hr = frame.As(current);
        if (FAILED(hr)) return hr;
        if (!current) return E_FAIL;
    }

    // Orientation 1 needs no rotator. A rotator that cannot be made leaves the picture unturned
    // rather than failing the decode.
    if (orientation != 1) {
        ComPtr<IWICBitmapSource> turned;
        if (SUCCEEDED(MakeFlipRotator(factory, current.Get(), OrientationTransform(orientation), turned)))
            current = std::move(turned);
    }

    UINT curW = 0, curH = 0;
    // Prescaling reaches only the decoder's closest size, so a second scaler brings the picture to
    // the exact target. When the size already matches, none is added.
    if (SUCCEEDED(current->GetSize(&curW, &curH)) && (curW != target.width || curH != target.height)) {
        ComPtr<IWICBitmapSource> exact;
        if (SUCCEEDED(MakeScaler(factory, current.Get(), target.width, target.height, exact)))
            current = std::move(exact);
    }

    // Since current normally matches target here, WicSourceToDib finds no further fit to do and
    // only converts and copies.
    return WicSourceToDib(current.Get(), cx, out);
}

HRESULT WicDecodeMemory(const void* bytes, size_t length, uint32_t cx, ThumbResult& out,
                        bool applyOrientation)
{
    // The imaging stream takes a 32-bit length; a cut length would decode the wrong bytes.
    if (!bytes || length == 0 || length > UINT_MAX) return E_INVALIDARG;
    // The header is checked before any factory, stream or decoder exists.
    HRESULT hr = CheckHeaderDecodeSize(MemoryHeaderReader(bytes, length));
    if (FAILED(hr)) return hr;
    ComPtr<IWICImagingFactory> factory;
    hr = CreateWicFactory(factory.Put());
    if (FAILED(hr)) return hr;
    if (!factory) return E_FAIL;

    ComPtr<IWICStream> stream;
    hr = factory->CreateStream(stream.Put());
    if (FAILED(hr)) return hr;
    if (!stream) return E_FAIL;
    // The stream reads the caller's bytes in place, so they must stay valid until the decode
    // finishes inside this call.
    hr = stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(bytes)),
                                      static_cast<DWORD>(length));
    if (FAILED(hr)) return hr;

    ComPtr<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                          decoder.Put());
    if (FAILED(hr)) return hr;
    if (!decoder) return E_FAIL;
    return WicDecodeFrame(factory.Get(), decoder.Get(), cx, out, applyOrientation);
}

HRESULT WicDecodeFile(const wchar_t* path, uint32_t cx, ThumbResult& out, bool applyOrientation)
{
    if (!path || !*path) return E_INVALIDARG;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICBitmapDecoder> decoder;
    HRESULT hr = OpenFileDecoder(path, factory, decoder);
    if (FAILED(hr)) return hr;
    return WicDecodeFrame(factory.Get(), decoder.Get(), cx, out, applyOrientation);
}

HRESULT WicDecodeFileRotated(const wchar_t* path, uint32_t cx, uint32_t degrees, ThumbResult& out)
{
    WICBitmapTransformOptions turn;
    switch (degrees) {
    case 90: turn = WICBitmapTransformRotate90; break;
    case 180: turn = WICBitmapTransformRotate180; break;
    case 270: turn = WICBitmapTransformRotate270; break;
    // Any other angle, 0 included, decodes unturned and ignores the EXIF orientation too.
    default: return WicDecodeFile(path, cx, out, false);
    }
    if (!path) return E_INVALIDARG;

    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICBitmapDecoder> decoder;
    HRESULT hr = OpenFileDecoder(path, factory, decoder);
    if (FAILED(hr)) return hr;
    ComPtr<IWICBitmapFrameDecode> frame;
    hr = decoder->GetFrame(0, frame.Put());
    if (FAILED(hr)) return hr;
    if (!frame) return E_FAIL;
    UINT width = 0, height = 0;
    hr = frame->GetSize(&width, &height);
    if (FAILED(hr)) return hr;
    // There is no prescaling on this path, because the rotator pulls the whole frame, so the full
    // size is checked first.
    hr = CheckFullSizeDecode(width, height);
    if (FAILED(hr)) return hr;

    ComPtr<IWICBitmapSource> turned;
    hr = MakeFlipRotator(factory.Get(), frame.Get(), turn, turned);
    if (FAILED(hr)) return hr;
    // WicSourceToDib fits the turned picture, whose sides are exchanged for 90 and 270.
    return WicSourceToDib(turned.Get(), cx, out);
}

HRESULT WicDecodeStream(IStream* stream, uint32_t cx, ThumbResult& out, bool applyOrientation)
{
    if (!stream) return E_INVALIDARG;
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER start = {};
    // The current position is where the decoder will start, and the header reader measures every
    // offset from it. A stream that cannot report its position skips the header check.
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &start);
    if (SUCCEEDED(hr)) {
        hr = CheckHeaderDecodeSize(StreamHeaderReader(stream, start.QuadPart));
        LARGE_INTEGER back;
        back.QuadPart = static_cast<LONGLONG>(start.QuadPart);
        // Restored whether the check passed or failed, because the header walk moved the stream.
        stream->Seek(back, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr)) return hr;
    }
    ComPtr<IWICImagingFactory> factory;
    hr = CreateWicFactory(factory.Put());
    if (FAILED(hr)) return hr;
    if (!factory) return E_FAIL;

    ComPtr<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                          decoder.Put());
    if (FAILED(hr)) return hr;
    if (!decoder) return E_FAIL;
    return WicDecodeFrame(factory.Get(), decoder.Get(), cx, out, applyOrientation);
}

HRESULT WicPixelsToDib(const void* pixels, uint32_t width, uint32_t height, uint32_t stride,
                       REFGUID pixelFormat, uint32_t cx, ThumbResult& out)
{
    if (!pixels || width == 0 || height == 0 || stride == 0) return E_INVALIDARG;
    // Example: 256 rows with a stride of 1024 bytes need 262144 bytes. Any total past UINT_MAX
    // cannot be described to WIC, so it is refused.
    const uint64_t bufferSize = static_cast<uint64_t>(stride) * height;
    if (bufferSize > UINT_MAX) return E_INVALIDARG;

    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = CreateWicFactory(factory.Put());
    if (FAILED(hr)) return hr;
    if (!factory) return E_FAIL;

    ComPtr<IWICBitmap> bitmap;
    hr = factory->CreateBitmapFromMemory(width, height, pixelFormat, stride,
                                         static_cast<UINT>(bufferSize),
                                         static_cast<BYTE*>(const_cast<void*>(pixels)), bitmap.Put());
    if (FAILED(hr)) return hr;
    if (!bitmap) return E_FAIL;

    ComPtr<IWICBitmapSource> current;
    const FittedSize fit = FitToEdge(width, height, cx);
    // Scaled here when needed, so WicSourceToDib later finds that the size already fits.
    if (fit.width != width || fit.height != height)
        hr = MakeScaler(factory.Get(), bitmap.Get(), fit.width, fit.height, current);
    else
        hr = bitmap.As(current);
    if (FAILED(hr)) return hr;
    return WicSourceToDib(current.Get(), cx, out);
}

} // namespace zv
