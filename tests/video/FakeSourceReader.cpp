/*
 * Stands in for the Media Foundation source reader that the engine opens. InstallFakeReader stores
 * a script, clears a journal and registers CreateFakeReader as the engine's reader factory. Each
 * ReadSample takes the next scripted read and answers with a flat-grey or four-quadrant RGB32
 * frame, a gap, a failure or end of stream. The calls the engine makes are written to the journal:
 * the open, the subtype it requests, seeks, read counts, stream reads and the final release. The
 * script and the journal are globals shared across threads under one lock; FakeJournal hands out a
 * copy, and RemoveFakeReader unregisters the factory.
 */
#include "video/FakeSourceReader.h"

#include "engine/Holders.h"

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <mferror.h>

#include <cstring>

namespace zvtest {

namespace {

zv::CriticalSection& Lock()
{
    // A function-local static is built on its first call, so the lock exists before any caller
    // reaches the globals.
    static zv::CriticalSection lock;
    return lock;
}

FakeReaderScript g_script;
FakeReaderJournal g_journal;

// Options left at zero are not set, so the engine sees them as absent. Frame size packs the width
// in the high 32 bits and the height in the low bits, e.g. 640x480 gives (640 << 32) | 480.
HRESULT MakeMediaType(const zv::MfFrameFormat& f, IMFMediaType** out)
{
    zv::ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.Put());
    if (FAILED(hr)) return hr;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    type->SetUINT64(MF_MT_FRAME_SIZE, (static_cast<UINT64>(f.width) << 32) | f.height);
    if (f.stride != 0) type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(f.stride));
    if (f.rotation != 0) type->SetUINT32(MF_MT_VIDEO_ROTATION, f.rotation);
    if (f.aspectNum != 0 || f.aspectDen != 0)
        type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, (static_cast<UINT64>(f.aspectNum) << 32) | f.aspectDen);
    *out = type.Detach();
    return S_OK;
}

HRESULT MakeSample(const FakeRead& read, const zv::MfFrameFormat& f, IMFSample** out)
{
    // A stride of 0 means width * 4. A negative stride stores rows bottom-up, putting row y at
    // (height - 1 - y) * rowBytes. bufferShortBy shortens the buffer but never below 1 byte.
    // Example: 4x2 with stride 0 gives rowBytes 16 and length 32; with bufferShortBy 20 the length
    // is 12, so only the first 3 pixels of row 0 are written.
    const int64_t stride = f.stride != 0 ? f.stride : static_cast<int64_t>(f.width) * 4;
    const int64_t rowBytes = stride < 0 ? -stride : stride;
    int64_t length = rowBytes * f.height - read.bufferShortBy;
    if (length < 1) length = 1;

    zv::ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFCreateMemoryBuffer(static_cast<DWORD>(length), buffer.Put());
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    hr = buffer->Lock(&data, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // 0xCD marks every byte that no pixel writes.
    std::memset(data, 0xCD, static_cast<size_t>(length));
    for (uint32_t y = 0; y < f.height; ++y) {
        const int64_t rowStart = stride > 0 ? y * rowBytes : (static_cast<int64_t>(f.height) - 1 - y) * rowBytes;
        for (uint32_t x = 0; x < f.width; ++x) {
            const int64_t at = rowStart + static_cast<int64_t>(x) * 4;
            // A pixel that would run past the shortened buffer is skipped, not clipped.
            if (at + 4 > length) continue;
            BYTE* p = data + at;
            if (read.kind == FakeRead::Flat) {
                p[0] = p[1] = p[2] = read.grey;
            } else {
                PicturePixel(f.width, f.height, x, y, p);
            }
            p[3] = 0;  // RGB32 leaves the fourth byte undefined
        }
    }
    buffer->Unlock();
    // The current length is set after Unlock to the full shortened size, so the engine sees the
    // short buffer.
    buffer->SetCurrentLength(static_cast<DWORD>(length));

    zv::ComPtr<IMFSample> sample;
    hr = MFCreateSample(sample.Put());
    if (FAILED(hr)) return hr;
    hr = sample->AddBuffer(buffer.Get());
    if (FAILED(hr)) return hr;
    *out = sample.Detach();
    return S_OK;
}

class FakeSourceReader final : public IMFSourceReader {
public:
    // The reference count starts at 1 and belongs to the pointer that CreateFakeReader hands out.
    explicit FakeSourceReader(IStream* stream) : stream_(stream) {}

    IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == __uuidof(IMFSourceReader)) {
            *ppv = static_cast<IMFSourceReader*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    IFACEMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    IFACEMETHODIMP_(ULONG) Release() override
    {
        // The journal records the final release, so tests can check that the engine let go of the
        // reader.
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) {
            {
                zv::ScopedLock hold(Lock());
                g_journal.readerReleased = true;
            }
            delete this;
        }
        return left;
    }

    IFACEMETHODIMP GetStreamSelection(DWORD, WINBOOL* selected) override
    {
        if (selected) *selected = TRUE;
        return S_OK;
    }
    IFACEMETHODIMP SetStreamSelection(DWORD, WINBOOL) override { return S_OK; }
    IFACEMETHODIMP GetNativeMediaType(DWORD, DWORD, IMFMediaType** type) override
    {
        // Native and current types are the same scripted format.
        return GetCurrentMediaType(0, type);
    }
    IFACEMETHODIMP GetCurrentMediaType(DWORD, IMFMediaType** type) override
    {
        if (!type) return E_POINTER;
        zv::ScopedLock hold(Lock());
        return MakeMediaType(format_, type);
    }
    IFACEMETHODIMP SetCurrentMediaType(DWORD, DWORD*, IMFMediaType* type) override
    {
        zv::ScopedLock hold(Lock());
        // The subtype the engine asks for is recorded, and the scripted result is returned
        // whatever was asked.
        if (type) type->GetGUID(MF_MT_SUBTYPE, &g_journal.requestedSubtype);
        return g_script.setTypeResult;
    }
    IFACEMETHODIMP SetCurrentPosition(REFGUID, REFPROPVARIANT position) override
    {
        zv::ScopedLock hold(Lock());
        // A position that is not VT_I8 is recorded as -1.
        g_journal.seeks.push_back(position.vt == VT_I8 ? position.hVal.QuadPart : -1);
        return S_OK;
    }
    IFACEMETHODIMP ReadSample(DWORD, DWORD, DWORD* index, DWORD* flags, LONGLONG* timestamp,
                              IMFSample** sample) override
    {
        if (index) *index = 0;
        if (flags) *flags = 0;
        if (timestamp) *timestamp = 0;
        if (sample) *sample = nullptr;

        // Only the first ReadSample of a reader can block, and only when the script has a
        // blockEvent. It signals enteredEvent, then waits outside the lock for up to 30 s so that
        // other threads can still reach the journal. Afterwards it reads 4 bytes from the stream
        // and records the hr, which shows whether the stream was still usable after the wait.
        HANDLE block = nullptr;
        HANDLE entered = nullptr;
        {
            zv::ScopedLock hold(Lock());
            if (!blocked_ && g_script.blockEvent) {
                blocked_ = true;
                block = g_script.blockEvent;
                entered = g_script.enteredEvent;
            }
        }
        if (block) {
            if (entered) SetEvent(entered);
            WaitForSingleObject(block, 30000);
            if (stream_) {
                BYTE head[4];
                ULONG got = 0;
                const HRESULT hr = stream_->Read(head, sizeof head, &got);
                zv::ScopedLock hold(Lock());
                g_journal.streamAfterBlockHr = hr;
            }
        }

        zv::ScopedLock hold(Lock());
        // The counter also grows past the end of the script. Every read beyond the script reports
        // end of stream with no sample.
        const size_t at = static_cast<size_t>(g_journal.reads++);
        if (at >= g_script.reads.size()) {
            if (flags) *flags = MF_SOURCE_READERF_ENDOFSTREAM;
            return S_OK;
        }
        const FakeRead& read = g_script.reads[at];
        // A format change is applied before the kind is looked at, so even a Fail or Gap read
        // switches the format of the frames that follow.
        if (read.typeChange) {
            format_ = read.newFormat;
            if (flags) *flags |= MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED;
        }
        switch (read.kind) {
        case FakeRead::Fail: return E_FAIL;
        case FakeRead::EndOfStream:
            if (flags) *flags |= MF_SOURCE_READERF_ENDOFSTREAM;
            return S_OK;
        // A gap returns S_OK with neither a sample nor a flag.
        case FakeRead::Gap: return S_OK;
        default: break;
        }
        // A missing output pointer is rejected only for reads that would produce a frame.
        if (!sample) return E_POINTER;
        return MakeSample(read, format_, sample);
    }
    IFACEMETHODIMP Flush(DWORD) override { return S_OK; }
    IFACEMETHODIMP GetServiceForStream(DWORD, REFGUID, REFIID, void** object) override
    {
        if (object) *object = nullptr;
        return E_NOTIMPL;
    }
    IFACEMETHODIMP GetPresentationAttribute(DWORD, REFGUID key, PROPVARIANT* value) override
    {
        if (!value) return E_POINTER;
        PropVariantInit(value);
        zv::ScopedLock hold(Lock());
        // A duration of 0 in the script is reported as an absent attribute.
        if (key != MF_PD_DURATION || g_script.duration == 0) return MF_E_ATTRIBUTENOTFOUND;
        value->vt = VT_UI8;
        value->uhVal.QuadPart = static_cast<ULONGLONG>(g_script.duration);
        return S_OK;
    }

    zv::MfFrameFormat format_;

private:
    ~FakeSourceReader() = default;

    volatile LONG refs_ = 1;
    bool blocked_ = false;
    zv::ComPtr<IStream> stream_;
};

HRESULT CreateFakeReader(const wchar_t* path, IStream* stream, IMFAttributes* attributes,
                         IMFSourceReader** reader)
{
    // headHr stays E_PENDING when no read is attempted. That happens with no stream or with
    // streamHeadBytes of 0.
    std::vector<uint8_t> head;
    HRESULT headHr = E_PENDING;
    size_t headBytes = 0;
    {
        zv::ScopedLock hold(Lock());
        headBytes = g_script.streamHeadBytes;
    }
    // Reading here, on the worker, proves the stream reached it from the caller's apartment.
    if (stream && headBytes != 0) {
        head.resize(headBytes);
        ULONG got = 0;
        headHr = stream->Read(head.data(), static_cast<ULONG>(head.size()), &got);
        // The head is cut to the bytes actually read, and is empty when the read failed.
        head.resize(SUCCEEDED(headHr) ? got : 0);
    }

    zv::ScopedLock hold(Lock());
    // The journal is filled even when openResult makes the open fail; in that case no reader is
    // created.
    g_journal.opened = true;
    g_journal.path = path ? path : L"";
    g_journal.hadStream = stream != nullptr;
    g_journal.streamHead = head;
    g_journal.streamHeadHr = headHr;
    UINT32 value = 0;
    // Each attribute counts only when it is present and equal to 1.
    g_journal.videoProcessing =
        attributes && SUCCEEDED(attributes->GetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, &value)) && value == 1;
    value = 0;
    g_journal.dxvaDisabled =
        attributes && SUCCEEDED(attributes->GetUINT32(MF_SOURCE_READER_DISABLE_DXVA, &value)) && value == 1;
    if (FAILED(g_script.openResult)) return g_script.openResult;
    auto* fake = new FakeSourceReader(stream);
    fake->format_ = g_script.format;
    *reader = fake;
    return S_OK;
}

} // namespace

void PicturePixel(uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint8_t bgr[3])
{
    // Colours are in BGR order. Quadrant index 0 is top-left, 1 top-right, 2 bottom-left and 3
    // bottom-right. A pixel is in the right half when x * 2 >= width: with width 3, x = 1 stays
    // left and x = 2 goes right.
    static const uint8_t colours[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
    const int quadrant = (y * 2 >= height ? 2 : 0) + (x * 2 >= width ? 1 : 0);
    std::memcpy(bgr, colours[quadrant], 3);
}

void InstallFakeReader(const FakeReaderScript& script)
{
    {
        zv::ScopedLock hold(Lock());
        g_script = script;
        // The journal is reset here, so each install starts with no recorded calls.
        g_journal = FakeReaderJournal();
    }
    zv::SetMfSourceReaderFactoryForTest(CreateFakeReader);
}

// Only the factory is unregistered; the last script and journal stay as they are.
void RemoveFakeReader() { zv::SetMfSourceReaderFactoryForTest(nullptr); }

FakeReaderJournal FakeJournal()
{
    zv::ScopedLock hold(Lock());
    // The copy is taken under the lock, so a reader on another thread cannot change it while it is
    // copied.
    return g_journal;
}

} // namespace zvtest
