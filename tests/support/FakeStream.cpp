/*
 * Implements the memory-backed test stream. One critical section guards the byte vector, the
 * position and every test setting, so setters and counters may be called from the test thread
 * while a decoder reads on another. Create hands out the object with a reference count of one, and
 * Release deletes it when the count reaches zero; that is why the constructor and destructor are
 * private. Read combines the misbehaviours in order: it waits, clips the request to the chunk
 * limit, fails at or past the chosen offset, and grows the data. It then copies what lies before
 * the end or the failure offset.
 */
#include "support/FakeStream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zvtest {

namespace {

// Holds the critical section for the enclosing scope. It is not copyable, so each Lock leaves the
// section exactly once.
class Lock {
public:
    explicit Lock(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
    ~Lock() { LeaveCriticalSection(&cs_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
private:
    CRITICAL_SECTION& cs_;
};

} // namespace

FakeStream* FakeStream::Create(std::vector<uint8_t> bytes)
{
    return new FakeStream(std::move(bytes));
}

FakeStream* FakeStream::Create(const void* bytes, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    return new FakeStream(std::vector<uint8_t>(p, p + count));
}

FakeStream::FakeStream(std::vector<uint8_t> bytes) : data_(std::move(bytes))
{
    // The section must exist before any method takes the lock. DeleteCriticalSection in the
    // destructor runs only after Release drops the last reference.
    InitializeCriticalSection(&lock_);
}

FakeStream::~FakeStream()
{
    DeleteCriticalSection(&lock_);
}

void FakeStream::SetStatName(const std::wstring& name) { Lock l(lock_); statName_ = name; }

void FakeStream::SetStatSize(uint64_t size)
{
    Lock l(lock_);
    statSizeSet_ = true;
    statSize_ = size;
}

void FakeStream::FailStat(HRESULT hr, bool alsoWithoutName)
{
    Lock l(lock_);
    statNamedFailure_ = hr;
    // S_OK turns off failure for nameless Stat calls. Stat tests with FAILED, so a success code
    // never fails.
    statNamelessFailure_ = alsoWithoutName ? hr : S_OK;
}

void FakeStream::FailReadsFrom(uint64_t offset, HRESULT hr)
{
    Lock l(lock_);
    failReads_ = true;
    failFrom_ = offset;
    failHr_ = hr;
}

void FakeStream::GrowOnRead(uint64_t step, uint64_t limit)
{
    Lock l(lock_);
    growStep_ = step;
    growLimit_ = limit;
}

void FakeStream::SlowReads(DWORD delayMs, ULONG chunk)
{
    Lock l(lock_);
    readDelayMs_ = delayMs;
    readChunk_ = chunk;
}

uint64_t FakeStream::DataSize() const { Lock l(lock_); return data_.size(); }
std::vector<uint8_t> FakeStream::Data() const { Lock l(lock_); return data_; }
unsigned FakeStream::ReadCalls() const { Lock l(lock_); return readCalls_; }
unsigned FakeStream::StatCalls() const { Lock l(lock_); return statCalls_; }
// Reads the count without the lock, so it can change right after it is read.
ULONG FakeStream::RefCount() const { return static_cast<ULONG>(refs_); }

IFACEMETHODIMP FakeStream::QueryInterface(REFIID riid, void** ppv)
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

IFACEMETHODIMP_(ULONG) FakeStream::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

IFACEMETHODIMP_(ULONG) FakeStream::Release()
{
    LONG n = InterlockedDecrement(&refs_);
    // Returns the local n and not refs_, because the object is gone after delete.
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

IFACEMETHODIMP FakeStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    DWORD delay;
    {
        Lock l(lock_);
        delay = readDelayMs_;
    }
    // Outside the lock, so that Stat and the counters answer while a read waits.
    if (delay) Sleep(delay);
    Lock l(lock_);
    ++readCalls_;
    // The chunk limit applies before the failure and growth checks. With chunk 100, a 1000-byte
    // request returns at most 100 bytes, with S_FALSE.
    if (readChunk_ && cb > readChunk_) cb = readChunk_;
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // A read that begins at or past failFrom_ fails with no bytes; *pcbRead has already been set
    // to 0.
    if (failReads_ && pos_ >= failFrom_) return failHr_;
    // Grows by at most one step per read, capped at growLimit_. Each new byte is the low 8 bits of
    // i*31+7, so the added content depends only on its offset. Example: 100 bytes, step 50, limit
    // 120, and a read of 40 at position 90 grows the data to 120 and returns 30 bytes with
    // S_FALSE.
    if (growStep_ && pos_ + cb > data_.size() && data_.size() < growLimit_) {
        size_t grown = static_cast<size_t>(std::min<uint64_t>(data_.size() + growStep_, growLimit_));
        size_t old = data_.size();
        data_.resize(grown);
        for (size_t i = old; i < grown; ++i) data_[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    uint64_t end = data_.size();
    // A read that crosses the failure offset stops there and returns the bytes before it with
    // S_FALSE. The next read starts at that offset and fails.
    if (failReads_ && failFrom_ < end) end = failFrom_;
    uint64_t avail = pos_ < end ? end - pos_ : 0;
    ULONG n = static_cast<ULONG>(std::min<uint64_t>(cb, avail));
    if (n) memcpy(pv, data_.data() + pos_, n);
    pos_ += n;
    if (pcbRead) *pcbRead = n;
    // A short read returns S_FALSE, which is still a success code, as ISequentialStream callers
    // expect.
    return n == cb ? S_OK : S_FALSE;
}

IFACEMETHODIMP FakeStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    Lock l(lock_);
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    // A write after a seek past the end fills the gap with zeros through resize.
    if (pos_ + cb > data_.size()) data_.resize(static_cast<size_t>(pos_ + cb));
    if (cb) memcpy(data_.data() + pos_, pv, cb);
    pos_ += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}

IFACEMETHODIMP FakeStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition)
{
    Lock l(lock_);
    int64_t base;
    switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<int64_t>(pos_); break;
    case STREAM_SEEK_END: base = static_cast<int64_t>(data_.size()); break;
    default: return STG_E_INVALIDFUNCTION;
    }
    int64_t target = base + move.QuadPart;
    // Seeking past the end is allowed, and reads there return 0 bytes with S_FALSE. Only a
    // negative target is refused.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    pos_ = static_cast<uint64_t>(target);
    if (newPosition) newPosition->QuadPart = pos_;
    return S_OK;
}

IFACEMETHODIMP FakeStream::SetSize(ULARGE_INTEGER newSize)
{
    Lock l(lock_);
    // The position is left as it is, even if it now lies past the new end.
    data_.resize(static_cast<size_t>(newSize.QuadPart));
    return S_OK;
}

IFACEMETHODIMP FakeStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)
{
    return E_NOTIMPL;
}

IFACEMETHODIMP FakeStream::Commit(DWORD) { return S_OK; }
IFACEMETHODIMP FakeStream::Revert() { return E_NOTIMPL; }
IFACEMETHODIMP FakeStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }
IFACEMETHODIMP FakeStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

IFACEMETHODIMP FakeStream::Stat(STATSTG* stat, DWORD flags)
{
    Lock l(lock_);
    ++statCalls_;
    if (!stat) return STG_E_INVALIDPOINTER;
    const bool wantName = (flags & STATFLAG_NONAME) == 0;
    // Named and nameless Stat calls fail independently, so FailStat(hr, false) lets
    // STATFLAG_NONAME calls still succeed.
    HRESULT failure = wantName ? statNamedFailure_ : statNamelessFailure_;
    if (FAILED(failure)) return failure;
    ZeroMemory(stat, sizeof(*stat));
    stat->type = STGTY_STREAM;
    // SetStatSize changes only the reported size. Read still stops at the real data size.
    stat->cbSize.QuadPart = statSizeSet_ ? statSize_ : data_.size();
    if (wantName && !statName_.empty()) {
        size_t bytes = (statName_.size() + 1) * sizeof(wchar_t);
        // The name comes from CoTaskMemAlloc because the STATSTG contract has the caller free
        // pwcsName with CoTaskMemFree.
        auto* name = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
        if (!name) return E_OUTOFMEMORY;
        memcpy(name, statName_.c_str(), bytes);
        stat->pwcsName = name;
    }
    return S_OK;
}

IFACEMETHODIMP FakeStream::Clone(IStream** clone)
{
    if (clone) *clone = nullptr;
    // The out pointer is set to null so the caller never sees a stale value.
    return E_NOTIMPL;
}

} // namespace zvtest
