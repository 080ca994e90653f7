/*
 * Checks the resource holders in zv: each test hands a raw COM pointer, handle, registry key,
 * bitmap, lock or path to a holder, then uses platform calls to see whether the holder freed it
 * when it was reset, replaced or destroyed. The ComPtr tests read reference counts from FakeStream
 * at each step. The other tests probe the raw value after the holder is gone.
 */
#include "engine/Holders.h"

#include "support/FakeStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

// GetHandleInformation returns zero for a handle the process no longer has open, so this reports
// whether a holder has already closed it.
bool IsOpenHandle(HANDLE h)
{
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != 0;
}

TEST(ComPtr, CopiesAddReferencesAndMovesDoNot)
{
    zvtest::FakeStream* stream = zvtest::FakeStream::Create();
    {
        zv::ComPtr<IStream> a;
        // Attach adopts the existing reference without an AddRef, which is why the count is still
        // 1 right after.
        a.Attach(stream);
        EXPECT_EQ(stream->RefCount(), 1u);
        zv::ComPtr<IStream> b = a;
        EXPECT_EQ(stream->RefCount(), 2u);
        // A move transfers the pointer and empties b, so the count stays at 2. Assigning nullptr
        // on the next step is what releases a reference.
        zv::ComPtr<IStream> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(stream->RefCount(), 2u);
        c = nullptr;
        EXPECT_EQ(stream->RefCount(), 1u);

        zv::ComPtr<IUnknown> unknown;
        // A successful As adds a reference held by unknown. The failed query below returns
        // E_NOINTERFACE and leaves none empty.
        EXPECT_EQ(a.As(unknown), S_OK);
        EXPECT_EQ(stream->RefCount(), 2u);
        zv::ComPtr<IPersist> none;
        EXPECT_EQ(a.As(none), E_NOINTERFACE);
        EXPECT_FALSE(none);

        IStream* out = nullptr;
        EXPECT_EQ(a.CopyTo(&out), S_OK);
        EXPECT_EQ(stream->RefCount(), 3u);
        out->Release();
        stream->AddRef();  // keeps the object alive to read its count after the holders end
    }
    // Trace: a and unknown hold 2, the manual AddRef makes 3, and their two releases at scope end
    // leave 1.
    EXPECT_EQ(stream->RefCount(), 1u);
    stream->Release();
}

TEST(ComPtr, PutReleasesWhatItHeldBeforeTheOutParameterIsFilled)
{
    zvtest::FakeStream* first = zvtest::FakeStream::Create();
    // The extra reference keeps the object alive after Put drops the holder's reference, so its
    // count can still be read.
    first->AddRef();
    zv::ComPtr<IStream> holder;
    holder.Attach(first);
    EXPECT_EQ(first->RefCount(), 2u);
    // Put releases the old object and hands back a null slot before any out-parameter call writes
    // into it.
    IStream** slot = holder.Put();
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(first->RefCount(), 1u);
    first->Release();
}

TEST(UniqueHandle, ClosingKeepsTheLastErrorAndTreatsInvalidAsEmpty)
{
    zvtest::TempDir dir;
    std::wstring file = dir.Write(L"h.bin", std::string("x"));
    HANDLE raw = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    {
        zv::UniqueHandle h(raw);
        EXPECT_TRUE(h);
        // The holder's destructor must not overwrite this error code, so the caller's error
        // survives the cleanup.
        SetLastError(ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(IsOpenHandle(raw));

    // INVALID_HANDLE_VALUE counts as empty, just like a default-constructed holder.
    zv::UniqueHandle invalid(INVALID_HANDLE_VALUE);
    EXPECT_FALSE(invalid);
    zv::UniqueHandle empty;
    EXPECT_FALSE(empty);
}

TEST(UniqueHandle, PutClosesTheOldHandleAndMovesHandOwnershipOver)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    zv::UniqueHandle a(event);
    zv::UniqueHandle b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), event);
    *b.Put() = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(IsOpenHandle(event));
    // Release gives up ownership without closing, so this test must close the handle itself.
    HANDLE kept = b.Release();
    EXPECT_FALSE(b);
    EXPECT_TRUE(IsOpenHandle(kept));
    CloseHandle(kept);
}

TEST(UniqueRegKey, ClosesTheKey)
{
    zv::UniqueRegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.Put()), ERROR_SUCCESS);
    EXPECT_TRUE(key);
    HKEY raw = key.Get();
    // After Reset the raw key is closed, so any query on it must fail.
    key.Reset();
    DWORD subkeys = 0;
    EXPECT_NE(RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST(UniqueBitmap, DeletesTheBitmap)
{
    HBITMAP raw = CreateBitmap(4, 4, 1, 32, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        zv::UniqueBitmap bitmap(raw);
        BITMAP info{};
        EXPECT_NE(GetObjectW(bitmap.Get(), sizeof(info), &info), 0);
    }
    BITMAP info{};
    // GetObjectW returns 0 once the holder has deleted the bitmap.
    EXPECT_EQ(GetObjectW(raw, sizeof(info), &info), 0);
}

TEST(CriticalSection, MayBeEnteredAgainByTheThreadThatHoldsIt)
{
    zv::CriticalSection cs;
    zv::ScopedLock outer(cs);
    // A second lock taken on the same thread must not deadlock. Reaching SUCCEED is the whole
    // check.
    zv::ScopedLock inner(cs);
    SUCCEED();
}

TEST(TempFile, DeletesItsFileAtScopeEndUnlessReleased)
{
    zvtest::TempDir dir;
    std::wstring doomed = dir.Write(L"doomed.tmp", std::string("x"));
    std::wstring kept = dir.Write(L"kept.tmp", std::string("x"));
    {
        zv::TempFile a(doomed);
        // The moved-from holder has an empty path, so only moved deletes the file.
        zv::TempFile moved = std::move(a);
        EXPECT_TRUE(a.Path().empty());
        zv::TempFile b(kept);
        EXPECT_EQ(b.Release(), kept);
        // A holder for a file that was never created must still be destroyed without trouble.
        zv::TempFile never(dir.File(L"never-made.tmp"));
    }
    EXPECT_FALSE(zvtest::PathExists(doomed));
    EXPECT_TRUE(zvtest::PathExists(kept));
}

TEST(CoTaskMemPtr, FreesThePlatformString)
{
    zv::CoTaskMemPtr<wchar_t> text;
    // StringFromCLSID allocates the text with the COM task allocator, and the holder's Reset frees
    // it and leaves it empty.
    ASSERT_EQ(StringFromCLSID(GUID{}, text.Put()), S_OK);
    EXPECT_STREQ(text.Get(), L"{00000000-0000-0000-0000-000000000000}");
    text.Reset();
    EXPECT_FALSE(text);
}

} // namespace
