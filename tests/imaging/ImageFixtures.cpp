/*
 * Makes small test pictures in memory: solid BGRA buffers with single pixels changed, files
 * encoded through the imaging component into a memory stream, and DIB sections of any depth and
 * row order. It also reads back a DIB's header and pixels and tells whether a GDI handle is still
 * live or the tests run under Wine. EncodeBgra returns an empty vector and MakeDib a null handle
 * on failure instead of failing the test, so callers assert on that themselves.
 */
#include "ImageFixtures.h"

#include "engine/Holders.h"

#include <shlwapi.h>

namespace zvtest {

std::vector<uint8_t> SolidPixels(uint32_t width, uint32_t height, Bgra colour)
{
    // The size is widened before multiplying, so 40000x40000x4 (6.4e9) does not wrap in 32 bits.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = colour.b;
        pixels[i + 1] = colour.g;
        pixels[i + 2] = colour.r;
        pixels[i + 3] = colour.a;
    }
    return pixels;
}

void SetPixel(std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y, Bgra colour)
{
    // x must be below width and y below the row count; nothing here checks this.
    uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = colour.b;
    p[1] = colour.g;
    p[2] = colour.r;
    p[3] = colour.a;
}

std::vector<uint8_t> EncodeBgra(REFGUID container, uint32_t width, uint32_t height,
                                const std::vector<uint8_t>& pixels)
{
    zv::ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.PutVoid())))
        return {};
    zv::ComPtr<IStream> stream;
    // The memory stream starts empty and grows as the encoder writes into it.
    stream.Attach(SHCreateMemStream(nullptr, 0));
    zv::ComPtr<IWICBitmapEncoder> encoder;
    zv::ComPtr<IWICBitmapFrameEncode> frame;
    zv::ComPtr<IPropertyBag2> bag;
    // SetPixelFormat may change this to the nearest format the encoder supports; WriteSource
    // converts the BGRA source to it.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    if (!stream || FAILED(factory->CreateEncoder(container, nullptr, encoder.Put())) ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(frame.Put(), bag.Put())) || FAILED(frame->Initialize(bag.Get())) ||
        FAILED(frame->SetSize(width, height)) || FAILED(frame->SetPixelFormat(&format)))
        return {};
    zv::ComPtr<IWICBitmap> source;
    // The stride is width * 4 because SolidPixels packs rows without padding; the const_cast is
    // only for the API's signature.
    if (FAILED(factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA, width * 4,
                                               static_cast<UINT>(pixels.size()),
                                               const_cast<BYTE*>(pixels.data()), source.Put())) ||
        FAILED(frame->WriteSource(source.Get(), nullptr)) || FAILED(frame->Commit()) ||
        FAILED(encoder->Commit()))
        return {};

    STATSTG stat = {};
    // The encoded length is read after both Commits; STATFLAG_NONAME means there is no name string
    // to free.
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero = {};
    ULONG read = 0;
    // The encoder leaves the stream positioned at its end, so it is rewound before reading the
    // whole file back.
    if (FAILED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)) ||
        FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read)) || read != bytes.size())
        return {};
    return bytes;
}

HBITMAP MakeDib(uint32_t width, int32_t height, uint16_t bitCount, void** bits)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    // A negative height makes a top-down DIB and a positive one a bottom-up DIB.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bitCount;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

DibInfo Describe(HBITMAP bitmap)
{
    DibInfo info;
    DIBSECTION section = {};
    // Only a DIB section fills the whole DIBSECTION; a device-dependent bitmap returns a smaller
    // size and is reported as not ok.
    if (!bitmap || GetObjectW(bitmap, sizeof(section), &section) != sizeof(section)) return info;
    info.ok = true;
    info.width = section.dsBmih.biWidth;
    info.height = section.dsBm.bmHeight;
    info.bitsPerPixel = section.dsBmih.biBitCount;
    info.bits = static_cast<const uint8_t*>(section.dsBm.bmBits);
    return info;
}

Bgra PixelAt(const DibInfo& dib, long x, long y)
{
    // Assumes 32 bits per pixel and rows of exactly width * 4 bytes, counted in memory order.
    const uint8_t* p = dib.bits + (static_cast<size_t>(y) * dib.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// GetObjectType returns 0 once a handle has been deleted.
bool IsLiveGdiObject(HGDIOBJ object) { return GetObjectType(object) != 0; }

bool RunningUnderWine()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Only Wine's ntdll exports wine_get_version.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace zvtest
