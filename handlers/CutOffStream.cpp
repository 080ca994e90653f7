/*
 * A reference-counted IStream wrapper that forwards Read, Seek, CopyTo and Stat to the inner
 * stream until CutOff sets a flag; after that they return E_ABORT. Write, SetSize and Clone are
 * refused in every state. The flag and the count are touched only through interlocked calls, so
 * any thread may cut off or release the stream.
 */
#include "handlers/CutOffStream.h"

#include <new>

namespace zv {

CutOffStream* CutOffStream::Create(IStream* inner)
{
    if (!inner) return nullptr;
    // The wrapper starts with one reference and holds its own reference on inner until it is
    // destroyed; a null inner gives null.
    return new (std::nothrow) CutOffStream(inner);
}

CutOffStream::CutOffStream(IStream* inner) : inner_(inner) { inner_->AddRef(); }

CutOffStream::~CutOffStream() { inner_->Release(); }

void CutOffStream::CutOff() { InterlockedExchange(&cut_, 1); }

bool CutOffStream::IsCutOff() const
{
    // A compare-exchange with equal values changes nothing, so it serves as an atomic read of the
    // flag.
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&cut_), 0, 0) != 0;
}

IFACEMETHODIMP CutOffStream::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

IFACEMETHODIMP_(ULONG) CutOffStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

IFACEMETHODIMP_(ULONG) CutOffStream::Release()
{
    const LONG left = InterlockedDecrement(&refs_);
    // Only the call that brings the count to zero deletes the object; left is a local, so the
    // object is not touched after delete.
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

IFACEMETHODIMP CutOffStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (IsCutOff()) {
        if (pcbRead) *pcbRead = 0;
        return E_ABORT;
    }
    return inner_->Read(pv, cb, pcbRead);
}

IFACEMETHODIMP CutOffStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    if (pcbWritten) *pcbWritten = 0;
    return STG_E_ACCESSDENIED;  // the input is never written
}

IFACEMETHODIMP CutOffStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition)
{
    if (IsCutOff()) return E_ABORT;
    return inner_->Seek(move, origin, newPosition);
}

IFACEMETHODIMP CutOffStream::SetSize(ULARGE_INTEGER) { return STG_E_ACCESSDENIED; }

IFACEMETHODIMP CutOffStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                    ULARGE_INTEGER* written)
{
    if (IsCutOff()) return E_ABORT;
    return inner_->CopyTo(target, cb, read, written);
}

// Nothing is ever written, so there is nothing to commit or revert.
IFACEMETHODIMP CutOffStream::Commit(DWORD) { return S_OK; }

IFACEMETHODIMP CutOffStream::Revert() { return S_OK; }

IFACEMETHODIMP CutOffStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

IFACEMETHODIMP CutOffStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

IFACEMETHODIMP CutOffStream::Stat(STATSTG* stat, DWORD flags)
{
    if (IsCutOff()) return E_ABORT;
    return inner_->Stat(stat, flags);
}

// A clone would move independently of the input's position and escape the cut.
IFACEMETHODIMP CutOffStream::Clone(IStream** clone)
{
    if (clone) *clone = nullptr;
    return E_NOTIMPL;
}

} // namespace zv
