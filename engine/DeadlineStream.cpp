/*
 * Wraps an IStream and forwards each call to it, except that Read and CopyTo are refused with
 * kDeadlineReadHr once the deadline has passed. The wrapper holds one reference on the inner
 * stream for its whole lifetime and counts its own references with interlocked operations. A clone
 * gets its own wrapper with the same deadline.
 */
#include "engine/DeadlineStream.h"

#include <new>

namespace zv {

namespace {

class DeadlineStream final : public IStream {
public:
    DeadlineStream(IStream* inner, uint64_t deadline) : inner_(inner), deadline_(deadline)
    {
        // Paired with the Release in the destructor.
        inner_->AddRef();
    }

    IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Only these three interfaces are exposed; any other the inner stream supports stays
        // hidden.
        if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream)
            return E_NOINTERFACE;
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    IFACEMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    IFACEMETHODIMP_(ULONG) Release() override
    {
        const LONG refs = InterlockedDecrement(&refs_);
        // Returns the local count, since the member is gone after delete.
        if (refs == 0) delete this;
        return static_cast<ULONG>(refs);
    }

    IFACEMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override
    {
        if (Expired()) {
            if (read) *read = 0;
            return kDeadlineReadHr;
        }
        return inner_->Read(pv, cb, read);
    }
    // Writes, like every call except Read and CopyTo, are not gated by the deadline.
    IFACEMETHODIMP Write(const void* pv, ULONG cb, ULONG* written) override
    {
        return inner_->Write(pv, cb, written);
    }
    IFACEMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        return inner_->Seek(move, origin, position);
    }
    IFACEMETHODIMP SetSize(ULARGE_INTEGER size) override { return inner_->SetSize(size); }
    IFACEMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                          ULARGE_INTEGER* written) override
    {
        if (Expired()) {
            if (read) read->QuadPart = 0;
            if (written) written->QuadPart = 0;
            return kDeadlineReadHr;
        }
        return inner_->CopyTo(target, cb, read, written);
    }
    IFACEMETHODIMP Commit(DWORD flags) override { return inner_->Commit(flags); }
    IFACEMETHODIMP Revert() override { return inner_->Revert(); }
    IFACEMETHODIMP LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override
    {
        return inner_->LockRegion(offset, cb, type);
    }
    IFACEMETHODIMP UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override
    {
        return inner_->UnlockRegion(offset, cb, type);
    }
    IFACEMETHODIMP Stat(STATSTG* stat, DWORD flags) override { return inner_->Stat(stat, flags); }
    IFACEMETHODIMP Clone(IStream** clone) override
    {
        if (!clone) return E_POINTER;
        *clone = nullptr;
        IStream* innerClone = nullptr;
        HRESULT hr = inner_->Clone(&innerClone);
        if (FAILED(hr)) return hr;
        if (!innerClone) return E_FAIL;
        // The new wrapper adds its own reference to innerClone, so this one is dropped.
        hr = MakeDeadlineStream(innerClone, deadline_, clone);
        innerClone->Release();
        return hr;
    }

private:
    ~DeadlineStream() { inner_->Release(); }

    // A deadline of 0 never expires.
    bool Expired() const { return deadline_ != 0 && GetTickCount64() >= deadline_; }

    // Starts at 1: the reference MakeDeadlineStream hands to its caller.
    volatile LONG refs_ = 1;
    IStream* inner_;
    const uint64_t deadline_;
};

} // namespace

HRESULT MakeDeadlineStream(IStream* inner, uint64_t deadline, IStream** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!inner) return E_INVALIDARG;
    // With nothrow, running out of memory gives E_OUTOFMEMORY instead of an exception crossing
    // COM.
    DeadlineStream* stream = new (std::nothrow) DeadlineStream(inner, deadline);
    if (!stream) return E_OUTOFMEMORY;
    *out = stream;
    return S_OK;
}

} // namespace zv
