// A stream in front of another that a handler can cut off: once cut, every call that would touch
// the inner stream fails. A worker thread abandoned after a time-out keeps its reference to the
// stream it was given; cutting it off keeps that worker from seeking and reading the input while
// the next handler of the chain reads the same stream.
#pragma once

#include <windows.h>
#include <objidl.h>

namespace zv {

class CutOffStream final : public IStream {
public:
    // Returned with one reference, which the caller owns; null when out of memory.
    static CutOffStream* Create(IStream* inner);

    // From now on every call fails with E_ABORT. Does not wait for a call already under way.
    void CutOff();
    bool IsCutOff() const;

    // IUnknown
    IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    IFACEMETHODIMP_(ULONG) AddRef() override;
    IFACEMETHODIMP_(ULONG) Release() override;

    // ISequentialStream
    IFACEMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    IFACEMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

    // IStream
    IFACEMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    IFACEMETHODIMP SetSize(ULARGE_INTEGER newSize) override;
    IFACEMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                          ULARGE_INTEGER* written) override;
    IFACEMETHODIMP Commit(DWORD flags) override;
    IFACEMETHODIMP Revert() override;
    IFACEMETHODIMP LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override;
    IFACEMETHODIMP UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override;
    IFACEMETHODIMP Stat(STATSTG* stat, DWORD flags) override;
    IFACEMETHODIMP Clone(IStream** clone) override;

private:
    explicit CutOffStream(IStream* inner);
    ~CutOffStream();
    CutOffStream(const CutOffStream&) = delete;
    CutOffStream& operator=(const CutOffStream&) = delete;

    volatile LONG refs_ = 1;
    volatile LONG cut_ = 0;
    IStream* inner_;
};

} // namespace zv
