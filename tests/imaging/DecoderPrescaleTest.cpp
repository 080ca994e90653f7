// A frame that can scale while it decodes is asked for the target size in its own orientation.
// Wine's decoders never offer that, so a fake decoder and frame stand in for a Windows one.
#include "ImageFixtures.h"

#include "engine/Holders.h"
#include "engine/Imaging.h"
#include "engine/ThumbResult.h"
#include "engine/WicSourceTransform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// One orientation tag value under the JPEG path, nothing else.
class OrientationReader final : public IWICMetadataQueryReader {
public:
    // Answers only the JPEG-path orientation query, so the code under test sees an orientation on
    // the same path it reads first.
    explicit OrientationReader(USHORT orientation) : orientation_(orientation) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Only IUnknown and the query-reader interface are offered; every other interface is
        // refused with the out pointer left null.
        if (riid != IID_IUnknown && riid != IID_IWICMetadataQueryReader) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = InterlockedDecrement(&refs_);
        // The reader is created with one reference and deletes itself when the last one is
        // released, so the caller of GetMetadataQueryReader owns it.
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLocation(UINT, WCHAR*, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetEnumerator(IEnumString**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMetadataByName(LPCWSTR name, PROPVARIANT* value) override
    {
        // Any other query fails with an error code and leaves value untouched.
        if (wcscmp(name, L"/app1/ifd/{ushort=274}") != 0) return static_cast<HRESULT>(0x88982F90);
        PropVariantInit(value);
        value->vt = VT_UI2;
        value->uiVal = orientation_;
        return S_OK;
    }

private:
    // The count starts at 1 for the creator's reference, so new without AddRef already hands out
    // one owned reference.
    volatile LONG refs_ = 1;
    USHORT orientation_;
};

// A grey frame of a chosen size whose transform answers GetClosestSize with a chosen size and
// records what it was asked.
class ScalingFrame final : public IWICBitmapFrameDecode, public zv::IWicBitmapSourceTransform {
public:
    // width and height are the full frame size; closeW and closeH are what GetClosestSize reports
    // back, whatever size it is asked for.
    ScalingFrame(UINT width, UINT height, USHORT orientation, UINT closeW, UINT closeH)
        : width_(width), height_(height), orientation_(orientation), closeW_(closeW), closeH_(closeH)
    {
    }

    // Set by GetClosestSize to the size it was asked for, so the test can check the request after
    // decoding.
    UINT askedW = 0, askedH = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // One object serves both the frame and the transform interfaces; each static_cast picks
        // the matching base so the right vtable is returned.
        if (riid == IID_IUnknown || riid == IID_IWICBitmapSource || riid == IID_IWICBitmapFrameDecode)
            *object = static_cast<IWICBitmapFrameDecode*>(this);
        else if (riid == zv::kIID_IWICBitmapSourceTransform)
            *object = static_cast<zv::IWicBitmapSourceTransform*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return left;
    }

    // IWICBitmapSource
    HRESULT STDMETHODCALLTYPE GetSize(UINT* w, UINT* h) override
    {
        *w = width_;
        *h = height_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override
    {
        *format = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override
    {
        *x = *y = 96.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override
    {
        // With no rectangle the whole frame is filled.
        const UINT w = rect ? rect->Width : width_;
        const UINT h = rect ? rect->Height : height_;
        return Fill(w, h, stride, size, buffer);
    }

    // IWICBitmapFrameDecode
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override
    {
        *reader = new OrientationReader(orientation_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override
    {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource**) override { return WINCODEC_ERR_CODECNOTHUMBNAIL; }

    // IWicBitmapSourceTransform
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT w, UINT h, WICPixelFormatGUID*,
                                         WICBitmapTransformOptions, UINT stride, UINT size, BYTE* buffer) override
    {
        // The scaled size w by h is filled unless a rectangle narrows it; the format and transform
        // options are ignored.
        return Fill(rect ? rect->Width : w, rect ? rect->Height : h, stride, size, buffer);
    }
    HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* w, UINT* h) override
    {
        // Records the request before overwriting it, because the same two pointers carry the
        // answer back.
        askedW = *w;
        askedH = *h;
        *w = closeW_;
        *h = closeH_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) override
    {
        *format = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions options, BOOL* supported) override
    {
        *supported = options == WICBitmapTransformRotate0;
        return S_OK;
    }

private:
    HRESULT Fill(UINT w, UINT h, UINT stride, UINT size, BYTE* buffer)
    {
        // The stride must hold a full row, and size must reach the end of the last row; for
        // example, w 256, h 192 and stride 1024 need at least 1024 * 191 + 1024 bytes.
        if (static_cast<uint64_t>(w) * 4 > stride || static_cast<uint64_t>(stride) * (h ? h - 1 : 0) + w * 4 > size)
            return E_INVALIDARG;
        // 0x80 in every byte makes a uniform grey with alpha 0x80.
        for (UINT y = 0; y < h; ++y) std::memset(buffer + static_cast<size_t>(y) * stride, 0x80, w * 4);
        return S_OK;
    }

    volatile LONG refs_ = 1;
    UINT width_, height_;
    USHORT orientation_;
    UINT closeW_, closeH_;
};

// Hands out its single ScalingFrame as frame 0; every other decoder method is a stub.
class OneFrameDecoder final : public IWICBitmapDecoder {
public:
    explicit OneFrameDecoder(ScalingFrame* frame) : frame_(frame) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != IID_IWICBitmapDecoder) return E_NOINTERFACE;
        *object = this;
        return S_OK;
    }
    // Fixed counts: the decoder lives on the test's stack and is never deleted through Release.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE QueryCapability(IStream*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Initialize(IStream*, WICDecodeOptions) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override
    {
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override
    {
        if (index != 0) return E_INVALIDARG;
        // The frame returned to the caller carries its own reference, so the caller's Release
        // cannot drop the test's ComPtr reference.
        frame_->AddRef();
        *frame = frame_;
        return S_OK;
    }

private:
    // Not owned; the test's ComPtr keeps the frame alive for as long as the decoder is used.
    ScalingFrame* frame_;
};

// One orientation value and the size the fake decoder offers from GetClosestSize.
struct PrescaleCase {
    const char* name;
    USHORT orientation;
    UINT closeW, closeH;
};

// The fake frame records what size it was asked for and offers a chosen size, so both the request
// and the final fit can be checked for each orientation.
TEST(DecoderPrescale, AsksForTheTargetInTheFramesOwnOrientationAndStillFitsTheEdge)
{
    // A 4000x3000 frame into 256: shown upright 256x192, or 192x256 when turned a quarter; the
    // frame itself is asked for 256x192 either way.
    const PrescaleCase cases[] = {
        {"upright, decoder offers 500x375", 1, 500, 375},
        {"upright, decoder offers nothing smaller", 1, 4000, 3000},
        {"upright, decoder answers zero", 1, 0, 0},
        {"flipped vertically", 4, 500, 375},
        {"turned a quarter", 6, 500, 375},
        {"turned three quarters and mirrored", 7, 500, 375},
    };
    zv::ComPtr<IWICImagingFactory> factory;
    ASSERT_EQ(zv::CreateWicFactory(factory.Put()), S_OK);
    for (const PrescaleCase& c : cases) {
        zv::ComPtr<ScalingFrame> frame;
        // Attach adopts the reference the constructor starts with, so the frame is deleted when
        // the ComPtr and any other holders let go.
        frame.Attach(new ScalingFrame(4000, 3000, c.orientation, c.closeW, c.closeH));
        OneFrameDecoder decoder(frame.Get());
        zv::ThumbResult out;
        const HRESULT hr = zv::WicDecodeFrame(factory.Get(), &decoder, 256, out, true);
        // 4000x3000 fitted to a 256 edge is 256 by 3000 * 256 / 4000 = 192, asked in the frame's
        // stored sides even when it will be shown turned.
        EXPECT_EQ(frame->askedW, 256u) << c.name;
        EXPECT_EQ(frame->askedH, 192u) << c.name;
        // Orientations 6 and 7 swap width and height; 1 and 4 do not.
        const bool turned = zv::OrientationSwapsSides(c.orientation);
        // Under Wine the turned cases stop after the size request is checked, since their output
        // cannot be produced there.
        if (turned && zvtest::RunningUnderWine()) continue;  // Wine's flip-rotator cannot turn
        ASSERT_EQ(hr, S_OK) << c.name;
        BITMAP bm = {};
        ASSERT_NE(GetObjectW(out.bitmap, sizeof(bm), &bm), 0) << c.name;
        // Even when the decoder offers 4000x3000 or answers 0x0, the result is still fitted to the
        // 256 edge, with its sides exchanged for a quarter turn.
        EXPECT_EQ(bm.bmWidth, turned ? 192 : 256) << c.name;
        // abs because a top-down bitmap may report a negative height.
        EXPECT_EQ(std::abs(bm.bmHeight), turned ? 256 : 192) << c.name;
    }
}

} // namespace
