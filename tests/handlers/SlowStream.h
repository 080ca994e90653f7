// A stream over bytes in memory whose every Read waits a while and returns at most a few
// hundred bytes, as a slow network or cloud file does: a decoder needs many reads.
#pragma once

#include "support/FakeStream.h"

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

// Delegates to a FakeStream. Read counts the call, sleeps delayMs, and asks the inner stream for
// no more than chunk bytes. Seek and Stat pass straight through, writes and resizing return
// STG_E_ACCESSDENIED, and region locks are unsupported.
class SlowStream final : public IStream {
public:
    // One reference for the caller.
    static SlowStream* Create(const std::vector<uint8_t>& bytes, DWORD delayMs, ULONG chunk, const std::wstring& name)
    {
        // refs_ starts at 1, and that count is the reference handed back here.
        return new SlowStream(bytes, delayMs, chunk, name);
    }
    // Counts every Read call, including ones that return no bytes at the end of the data.
    unsigned Reads() const { return static_cast<unsigned>(reads_); }

    IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Only IUnknown, ISequentialStream and IStream are answered, all with the same IStream
        // pointer.
        if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream) return E_NOINTERFACE;
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    IFACEMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    IFACEMETHODIMP_(ULONG) Release() override
    {
        const LONG refs = InterlockedDecrement(&refs_);
        // Deletes at zero and returns the count after the decrement.
        if (refs == 0) delete this;
        return static_cast<ULONG>(refs);
    }
    IFACEMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override
    {
        // Counted before the sleep, so a read that is still waiting is already included in Reads.
        InterlockedIncrement(&reads_);
        Sleep(delayMs_);
        // A request for 4096 bytes with a chunk of 300 gets at most 300 bytes back, so callers
        // must keep reading until they have what they need.
        return inner_->Read(pv, cb < chunk_ ? cb : chunk_, read);
    }
    IFACEMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    IFACEMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        return inner_->Seek(move, origin, position);
    }
    IFACEMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    IFACEMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    IFACEMETHODIMP Commit(DWORD) override { return S_OK; }
    IFACEMETHODIMP Revert() override { return S_OK; }
    IFACEMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    IFACEMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    IFACEMETHODIMP Stat(STATSTG* stat, DWORD flags) override { return inner_->Stat(stat, flags); }
    IFACEMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    SlowStream(const std::vector<uint8_t>& bytes, DWORD delayMs, ULONG chunk, const std::wstring& name)
        : inner_(FakeStream::Create(bytes)), delayMs_(delayMs), chunk_(chunk)
    {
        // Setting the name here means Stat, passed through to the inner stream, reports it.
        inner_->SetStatName(name);
    }
    // Drops the one reference that FakeStream::Create returned for inner_.
    ~SlowStream() { inner_->Release(); }

    // volatile LONG because both counters are changed only through the Interlocked functions.
    volatile LONG refs_ = 1;
    volatile LONG reads_ = 0;
    FakeStream* inner_;
    DWORD delayMs_;
    ULONG chunk_;
};

} // namespace zvtest
