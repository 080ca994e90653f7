/*
 * Builds thumbnail requests and reads result bitmaps back through GDI. The width, height and pixel
 * readers all go through Section, so a result without a DIB section gives 0 sizes and an all-zero
 * pixel instead of failing.
 */
#include "video/VideoTestSupport.h"

namespace zvtest {

// The parts are joined with "/", so callers give relative paths such as "videomf/bgra.avi".
std::wstring TestDataPath(const std::wstring& relative) { return std::wstring(ZV_TEST_DATA_DIR) + L"/" + relative; }

zv::ThumbRequest MakeRequest(zv::InputSource* source, const std::wstring& name, uint32_t cx, uint64_t deadline)
{
    zv::ThumbRequest request;
    request.source = source;
    request.name = name;
    request.cx = cx;
    request.deadline = deadline;
    return request;
}

namespace {

// GetObjectW fills a whole DIBSECTION only for a DIB section, so a device-dependent bitmap, or one
// without pixel memory, is rejected here.
bool Section(const zv::ThumbResult& result, DIBSECTION& ds)
{
    return result.bitmap && GetObjectW(result.bitmap, sizeof(ds), &ds) == sizeof(ds) && ds.dsBm.bmBits;
}

} // namespace

uint32_t BitmapWidth(const zv::ThumbResult& result)
{
    DIBSECTION ds = {};
    return Section(result, ds) ? static_cast<uint32_t>(ds.dsBm.bmWidth) : 0;
}

uint32_t BitmapHeight(const zv::ThumbResult& result)
{
    DIBSECTION ds = {};
    if (!Section(result, ds)) return 0;
    // A negative height marks a top-down DIB, so the absolute value is taken: -24 gives 24.
    return static_cast<uint32_t>(ds.dsBm.bmHeight < 0 ? -ds.dsBm.bmHeight : ds.dsBm.bmHeight);
}

Pixel BitmapPixel(const zv::ThumbResult& result, uint32_t x, uint32_t y)
{
    DIBSECTION ds = {};
    if (!Section(result, ds)) return Pixel{0, 0, 0, 0};
    // Rows are bmWidthBytes apart and pixels 4 bytes wide, read in B, G, R, A order. With a width
    // of 32 the stride is 128, so pixel (2,1) is at byte 136. x and y must lie inside the bitmap.
    const uint8_t* p = static_cast<const uint8_t*>(ds.dsBm.bmBits) + static_cast<size_t>(y) * ds.dsBm.bmWidthBytes + x * 4;
    return Pixel{p[0], p[1], p[2], p[3]};
}

} // namespace zvtest
