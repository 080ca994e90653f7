// The provider library loaded as Explorer loads it: LoadLibrary and DllGetClassObject (Wine's
// COM ignores per-user classes), with the shipped configuration beside it or a copy of the
// library with a configuration of the test's own.
#include "ShellTestSupport.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"

#include "engine/Holders.h"

#include <gtest/gtest.h>

#include <shlwapi.h>
#include <shobjidl.h>
#include <thumbcache.h>

#include <string>
#include <vector>

namespace {

using zv::ComPtr;

// The provider's class identifier, passed to DllGetClassObject by Factory. It is the same value
// RegistrationTest expects as braced upper-case text.
const CLSID kProviderClsid = {0x109A615E, 0x22C9, 0x41D2, {0x90, 0xD8, 0xD3, 0xD3, 0x85, 0x6B, 0x94, 0x7D}};

using GetClassObjectFn = HRESULT(__stdcall*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(__stdcall*)();

// Holds one LoadLibraryW handle and the library's two COM entry points. Each test keeps it on the
// stack, so the destructor applies the unload rule when the test ends.
class LoadedLibrary {
public:
    // If loading fails, module_ stays null and both function pointers keep their null
    // initialisers, so ok() reports false.
    explicit LoadedLibrary(const std::wstring& path) : module_(LoadLibraryW(path.c_str()))
    {
        if (!module_) return;
        getClassObject_ = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
        canUnloadNow_ = reinterpret_cast<CanUnloadNowFn>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
    }
    // While objects are still outstanding the library stays loaded, and the destructor does not
    // call FreeLibrary.
    ~LoadedLibrary()
    {
        // Explorer's rule: unload only when the library agrees.
        if (module_ && canUnloadNow_ && canUnloadNow_() == S_OK) FreeLibrary(module_);
    }
    // Both pointers are set only after a successful load, so true here also implies module_ is
    // valid.
    bool ok() const { return getClassObject_ && canUnloadNow_; }
    HMODULE Module() const { return module_; }
    // Calls through canUnloadNow_ with no null check, so callers assert ok() first.
    HRESULT CanUnloadNow() const { return canUnloadNow_(); }

    // Each call asks for a fresh class factory and drops the HRESULT, so a failure shows only as
    // an empty pointer. While the caller holds the returned factory, it counts as an outstanding
    // object.
    ComPtr<IClassFactory> Factory() const
    {
        ComPtr<IClassFactory> factory;
        getClassObject_(kProviderClsid, IID_IClassFactory, factory.PutVoid());
        return factory;
    }
    // The factory is a temporary that is released on return, so only the returned object keeps the
    // library busy. With no factory, the result is empty.
    template <class T>
    ComPtr<T> Create() const
    {
        ComPtr<T> object;
        ComPtr<IClassFactory> factory = Factory();
        if (factory) factory->CreateInstance(nullptr, __uuidof(T), object.PutVoid());
        return object;
    }

private:
    HMODULE module_;
    GetClassObjectFn getClassObject_ = nullptr;
    CanUnloadNowFn canUnloadNow_ = nullptr;
};

// The built library beside the shipped configuration, in a folder of its own: the shipped file
// leaves BMP to Windows, so these runs switch it on at the end of the file. The time limits are
// at their longest: these runs check pictures, not speed.
std::wstring ShippedLibrary()
{
    // Both statics are shared by every test in the process. The lambda runs only on the first
    // call, so the copy and the configuration file are written once.
    static zvtest::TempDir dir;
    static const std::wstring library = [] {
        const std::wstring built = zvtest::BuildRootDir() + L"\\";
        // FALSE lets the copy overwrite an existing file. The result is unchecked, so a failed
        // copy surfaces later when the load fails.
        CopyFileW((built + L"Zentrove.dll").c_str(), dir.File(L"Zentrove.dll").c_str(), FALSE);
        // WithLongestTimeouts rewrites the shipped text before the extra section is appended after
        // it.
        dir.Write(L"Zentrove.ini", zvtest::WithLongestTimeouts(zvtest::ReadAllText(built + L"Zentrove.ini")) +
                                       "\r\n[extensions]\r\n.bmp = wic\r\n");
        return dir.File(L"Zentrove.dll");
    }();
    return library;
}

// hr starts at E_FAIL so a failed QueryInterface still reads as a failure. dib stays zeroed when
// no bitmap comes back, which is why tests can compare the width against 0.
struct Thumbnail {
    HRESULT hr = E_FAIL;
    zv::UniqueBitmap bitmap;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    DIBSECTION dib = {};
};

// cx is the wanted edge. The returned HBITMAP is handed to t.bitmap at once, so the Thumbnail
// holds it whether or not the call succeeded.
Thumbnail GetThumbnail(IUnknown* provider, UINT cx)
{
    Thumbnail t;
    ComPtr<IThumbnailProvider> thumb;
    t.hr = provider->QueryInterface(__uuidof(IThumbnailProvider), thumb.PutVoid());
    if (FAILED(t.hr)) return t;
    HBITMAP bitmap = nullptr;
    t.hr = thumb->GetThumbnail(cx, &bitmap, &t.alpha);
    t.bitmap.Reset(bitmap);
    // Passing sizeof(DIBSECTION) asks GetObjectW for the full section, including dsBm.bmBits,
    // which ExpectPicture reads pixel bytes from.
    if (bitmap) GetObjectW(bitmap, sizeof(t.dib), &t.dib);
    return t;
}

// What Explorer needs: a 32-bit top-down bitmap that fits the wanted edge.
void ExpectPicture(const Thumbnail& t, LONG width, LONG height)
{
    // ASSERT rather than EXPECT, so the function returns before reading bits of a bitmap that is
    // not there.
    ASSERT_EQ(t.hr, S_OK);
    ASSERT_TRUE(t.bitmap);
    EXPECT_EQ(t.dib.dsBm.bmWidth, width);
    EXPECT_EQ(t.dib.dsBm.bmHeight, height);
    EXPECT_EQ(t.dib.dsBm.bmBitsPixel, 32);
    // Top-down: the first row in memory is the top of the picture, whose green is the highest
    // in the test picture's gradient.
    ASSERT_NE(t.dib.dsBm.bmBits, nullptr);
    const auto* bits = static_cast<const uint8_t*>(t.dib.dsBm.bmBits);
    // Byte 1 of each 4-byte pixel is green in a 32-bit DIB's blue-green-red-alpha order.
    const uint8_t firstRowGreen = bits[1];
    // The last row starts at (height-1) rows of bmWidthBytes. For a 100x50 result with 400-byte
    // rows, that is byte 19600.
    const uint8_t lastRowGreen = bits[static_cast<size_t>(height - 1) * t.dib.dsBm.bmWidthBytes + 1];
    EXPECT_GT(firstRowGreen, lastRowGreen);
    // Either alpha kind is accepted, because the test checks layout, not transparency.
    EXPECT_TRUE(t.alpha == WTSAT_RGB || t.alpha == WTSAT_ARGB) << t.alpha;
}

// Export names from the loaded image's own export directory.
std::vector<std::string> ExportNames(HMODULE module)
{
    // An HMODULE is the image base. e_lfanew leads to the NT headers, and every directory entry
    // and name is an RVA, so each is added to base.
    const auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    // A module with no export directory yields an empty list.
    if (dir.VirtualAddress == 0) return names;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
    // When the address table and the name table differ in length, one placeholder is added, so the
    // exact comparison in the test fails.
    if (exports->NumberOfFunctions != exports->NumberOfNames) names.emplace_back("(unnamed)");
    return names;
}

TEST(ProviderLibrary, ExportsExactlyTheFiveEntryPoints)
{
    LoadedLibrary library(ShippedLibrary());
    ASSERT_TRUE(library.ok());
    // The PE format keeps export names in ascending order, so this sorted list compares directly.
    EXPECT_EQ(ExportNames(library.Module()),
              (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                                        "DllRegisterServer", "DllUnregisterServer"}));
}

TEST(ProviderLibrary, UnloadIsAllowedOnlyWhenNothingIsOutstanding)
{
    LoadedLibrary library(ShippedLibrary());
    ASSERT_TRUE(library.ok());
    // Freshly loaded, with nothing handed out yet.
    EXPECT_EQ(library.CanUnloadNow(), S_OK);

    ComPtr<IClassFactory> factory = library.Factory();
    ASSERT_TRUE(factory);
    // A held factory alone keeps the library busy.
    EXPECT_EQ(library.CanUnloadNow(), S_FALSE);
    ComPtr<IThumbnailProvider> provider;
    ASSERT_EQ(factory->CreateInstance(nullptr, __uuidof(IThumbnailProvider), provider.PutVoid()), S_OK);
    // Releasing the factory first shows that the provider holds the count up by itself.
    factory = nullptr;
    EXPECT_EQ(library.CanUnloadNow(), S_FALSE);  // the provider
    provider = nullptr;
    EXPECT_EQ(library.CanUnloadNow(), S_OK);

    factory = library.Factory();
    // LockServer(TRUE) pins the library even after the factory is gone, as the next check shows.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory = nullptr;
    EXPECT_EQ(library.CanUnloadNow(), S_FALSE);  // the lock alone
    // This factory is a temporary released at the end of the statement, so afterwards only the
    // removed lock decides the result.
    library.Factory()->LockServer(FALSE);
    EXPECT_EQ(library.CanUnloadNow(), S_OK);
}

TEST(ProviderLibrary, PictureFromAFilePath)
{
    zvtest::TempDir dir;
    const std::wstring path = dir.Write(L"photo.bmp", zvtest::MakeBmp(200, 100));
    LoadedLibrary library(ShippedLibrary());
    ASSERT_TRUE(library.ok());
    auto provider = library.Create<IInitializeWithFile>();
    ASSERT_TRUE(provider);
    ASSERT_EQ(provider->Initialize(path.c_str(), STGM_READ), S_OK);
    // A 200x100 picture asked at edge 100 scales to 100x50, keeping its 2:1 ratio.
    ExpectPicture(GetThumbnail(provider.Get(), 100), 100, 50);
}

TEST(ProviderLibrary, PictureFromAShellItem)
{
    zvtest::TempDir dir;
    const std::wstring path = dir.Write(L"item.bmp", zvtest::MakeBmp(60, 120));
    ComPtr<IShellItem> item;
    // The item comes from the shell's own parsing of the path, before the library is loaded.
    ASSERT_EQ(SHCreateItemFromParsingName(path.c_str(), nullptr, __uuidof(IShellItem), item.PutVoid()), S_OK);
    LoadedLibrary library(ShippedLibrary());
    auto provider = library.Create<IInitializeWithItem>();
    ASSERT_TRUE(provider);
    ASSERT_EQ(provider->Initialize(item.Get(), STGM_READ), S_OK);
    // A 60x120 picture at edge 40 fits its taller side to 40, and the width halves to 20.
    ExpectPicture(GetThumbnail(provider.Get(), 40), 20, 40);
}

TEST(ProviderLibrary, PictureFromANamedStream)
{
    zvtest::TempDir dir;
    const std::wstring path = dir.Write(L"streamed.bmp", zvtest::MakeBmp(64, 64));
    ComPtr<IStream> stream;
    // Share-deny-none lets the stream open alongside any other reader of the file; 64x64 at edge
    // 32 gives 32x32.
    ASSERT_EQ(SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, 0, FALSE,
                                     nullptr, stream.Put()), S_OK);
    LoadedLibrary library(ShippedLibrary());
    auto provider = library.Create<IInitializeWithStream>();
    ASSERT_TRUE(provider);
    ASSERT_EQ(provider->Initialize(stream.Get(), STGM_READ), S_OK);
    ExpectPicture(GetThumbnail(provider.Get(), 32), 32, 32);
}

TEST(ProviderLibrary, PictureFromANamelessStreamByItsSignature)
{
    const std::vector<uint8_t> bmp = zvtest::MakeBmp(80, 40);
    ComPtr<IStream> stream;
    // Attach takes the reference SHCreateMemStream returns without adding another. The stream is
    // built from bytes only, so the picture must be recognised from its content.
    stream.Attach(SHCreateMemStream(bmp.data(), static_cast<UINT>(bmp.size())));
    ASSERT_TRUE(stream);
    LoadedLibrary library(ShippedLibrary());
    auto provider = library.Create<IInitializeWithStream>();
    ASSERT_TRUE(provider);
    ASSERT_EQ(provider->Initialize(stream.Get(), STGM_READ), S_OK);
    // Asking at edge 80 for an 80x40 picture keeps its size.
    ExpectPicture(GetThumbnail(provider.Get(), 80), 80, 40);
}

TEST(ProviderLibrary, ProvidersOnSeveralThreadsAtOnceAllGetTheirPicture)
{
    zvtest::TempDir dir;
    const std::wstring path = dir.Write(L"shared.bmp", zvtest::MakeBmp(90, 30));
    LoadedLibrary library(ShippedLibrary());
    ASSERT_TRUE(library.ok());

    // The configuration and the handler registry are first used by all threads together.
    constexpr int kThreads = 8;
    // Each thread writes only its own Work, so the main thread reads the results after the waits
    // without locking.
    struct Work {
        const LoadedLibrary* library;
        std::wstring path;
        HRESULT hr = E_FAIL;
        LONG width = 0;
    } work[kThreads];
    std::vector<zv::UniqueHandle> threads;
    for (Work& w : work) {
        w.library = &library;
        w.path = path;
        // A capture-less lambda converts to the thread start routine. Each thread enters a
        // single-threaded apartment of its own before creating its provider.
        threads.emplace_back(CreateThread(nullptr, 0, [](void* arg) -> DWORD {
            auto* w = static_cast<Work*>(arg);
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            {
                auto provider = w->library->Create<IInitializeWithFile>();
                if (provider && SUCCEEDED(provider->Initialize(w->path.c_str(), STGM_READ))) {
                    const Thumbnail t = GetThumbnail(provider.Get(), 45);
                    w->hr = t.hr;
                    w->width = t.dib.dsBm.bmWidth;
                }
            }
            CoUninitialize();
            return 0;
        }, &w, 0, nullptr));
    }
    // Waits up to 180 seconds per thread; a timeout ends the test.
    for (auto& t : threads) ASSERT_EQ(WaitForSingleObject(t.Get(), 180000), WAIT_OBJECT_0);
    for (const Work& w : work) {
        EXPECT_EQ(w.hr, S_OK);
        // The 90x30 picture at edge 45 comes back 45 wide on every thread.
        EXPECT_EQ(w.width, 45);
    }
    // Every provider has been released by now, so nothing may be outstanding.
    EXPECT_EQ(library.CanUnloadNow(), S_OK);
}

// A private copy in its own folder, with a configuration unlike the shipped one, shows which file
// the library reads.
TEST(ProviderLibrary, ReadsTheConfigurationBesideItself)
{
    zvtest::TempDir dir;
    const std::wstring copy = dir.File(L"Zentrove.dll");
    ASSERT_TRUE(CopyFileW(ShippedLibrary().c_str(), copy.c_str(), FALSE));
    // maxsize 48 caps the edge below the 256 asked for, maxfilesizemb 1 sets the file limit, and
    // .pic is given the same chain as .bmp.
    dir.Write(L"Zentrove.ini", std::string("[general]\r\nmaxsize = 48\r\nmaxfilesizemb = 1\r\ntimeoutms = 120000\r\n"
                                           "[extensions]\r\n.bmp = wic\r\n.pic = wic\r\n"));
    const std::wstring small = dir.Write(L"small.bmp", zvtest::MakeBmp(200, 100));
    const std::wstring renamed = dir.Write(L"small.pic", zvtest::MakeBmp(200, 100));
    const std::wstring big = dir.Write(L"big.bmp", zvtest::MakeBmp(700, 600));  // just over 1 MiB

    LoadedLibrary library(copy);
    ASSERT_TRUE(library.ok());
    struct Case {
        const char* label;
        std::wstring path;
        HRESULT hr;
        LONG width;
    };
    // The small files come back 48 wide instead of 256. The large file fails with E_FAIL and no
    // bitmap, so its width reads 0 from the zeroed section.
    const Case cases[] = {
        {"edge capped by maxsize", small, S_OK, 48},
        {"chain of its own extension", renamed, S_OK, 48},
        {"refused above maxfilesizemb", big, E_FAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto provider = library.Create<IInitializeWithFile>();
        ASSERT_TRUE(provider);
        // Initialize succeeds in every case, so the size refusal shows up only at GetThumbnail.
        ASSERT_EQ(provider->Initialize(c.path.c_str(), STGM_READ), S_OK);
        const Thumbnail t = GetThumbnail(provider.Get(), 256);
        EXPECT_EQ(t.hr, c.hr);
        EXPECT_EQ(t.dib.dsBm.bmWidth, c.width);
    }
}

} // namespace
