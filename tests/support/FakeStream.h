// A memory-backed IStream for tests, with the misbehaviours real streams show: a chosen Stat
// name and size, Stat failures, reads that fail part-way, slow reads and a stream that keeps growing.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zvtest {

class FakeStream final : public IStream {
public:
    // Returned with one reference, which the caller owns.
    static FakeStream* Create(std::vector<uint8_t> bytes = {});
    static FakeStream* Create(const void* bytes, size_t count);

    // Name that Stat reports (when asked for one); empty means no name at all.
    void SetStatName(const std::wstring& name);
    // Size that Stat reports instead of the real one.
    void SetStatSize(uint64_t size);
    // Stat fails with hr when asked with a name; with alsoWithoutName, the nameless one too.
    void FailStat(HRESULT hr, bool alsoWithoutName);
    // Reads that start at or beyond this offset fail with hr; a read that crosses it stops there.
    void FailReadsFrom(uint64_t offset, HRESULT hr = E_FAIL);
    // Every read that reaches the end first appends step bytes, until the data reaches limit.
    void GrowOnRead(uint64_t step, uint64_t limit);
    // Every read first waits delayMs and then returns at most chunk bytes (0 = no limit), as a
    // slow network or cloud file does: a decoder needs many reads.
    void SlowReads(DWORD delayMs, ULONG chunk);

    uint64_t DataSize() const;
    std::vector<uint8_t> Data() const;
    unsigned ReadCalls() const;
    unsigned StatCalls() const;
    ULONG RefCount() const;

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
    explicit FakeStream(std::vector<uint8_t> bytes);
    ~FakeStream();
    FakeStream(const FakeStream&) = delete;
    FakeStream& operator=(const FakeStream&) = delete;

    mutable CRITICAL_SECTION lock_;
    volatile LONG refs_ = 1;
    std::vector<uint8_t> data_;
    uint64_t pos_ = 0;
    std::wstring statName_;
    bool statSizeSet_ = false;
    uint64_t statSize_ = 0;
    HRESULT statNamedFailure_ = S_OK;
    HRESULT statNamelessFailure_ = S_OK;
    bool failReads_ = false;
    uint64_t failFrom_ = 0;
    HRESULT failHr_ = E_FAIL;
    uint64_t growStep_ = 0;
    uint64_t growLimit_ = 0;
    DWORD readDelayMs_ = 0;
    ULONG readChunk_ = 0;
    unsigned readCalls_ = 0;
    unsigned statCalls_ = 0;
};

} // namespace zvtest
