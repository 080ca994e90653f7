// IWICBitmapSourceTransform, which mingw-w64's wincodec.h lacks: a frame that offers it can
// scale while it decodes. Declared from the interface's public documentation, slots in order.
#pragma once

#include <windows.h>
#include <wincodec.h>

namespace zv {

// {3B16811B-6A43-4EC9-B713-3D5A0C13B940}
inline constexpr IID kIID_IWICBitmapSourceTransform = {
    0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};

struct IWicBitmapSourceTransform : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                                 WICPixelFormatGUID* dstFormat,
                                                 WICBitmapTransformOptions dstTransform,
                                                 UINT stride, UINT bufferSize, BYTE* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* dstFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions dstTransform,
                                                           BOOL* supported) = 0;
};

} // namespace zv
