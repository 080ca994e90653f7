// The exports, the class factory and the module count, built into this test binary, so that a
// worker share and registration under redirected roots can be seen from inside.
#include "RegistryRedirect.h"
#include "support/TempDir.h"

#include "engine/Config.h"
#include "shell/lib/ModuleRefCount.h"
#include "shell/lib/Registration.h"
#include "shell/lib/ThumbProviderClsid.h"

#include <gtest/gtest.h>

#include <thumbcache.h>

// The module's exports, linked into this test binary so the tests call them directly.
extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
extern "C" HRESULT __stdcall DllCanUnloadNow();
extern "C" HRESULT __stdcall DllInstall(BOOL install, PCWSTR cmdLine);

namespace {

const wchar_t kClassKey[] = L"SOFTWARE\\Classes\\CLSID\\{109A615E-22C9-41D2-90D8-D3D3856B947D}";

TEST(ModuleCount, WorkerThreadHoldsAShareUntilItsWorkEnds)
{
    // Starts from zero shares, which the later count checks rely on.
    ASSERT_EQ(DllCanUnloadNow(), S_OK);
    zv::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // CreateModuleThread takes a module share that lasts while the thread runs, so DllCanUnloadNow
    // answers S_FALSE until the event lets it end.
    HANDLE raw = zv::CreateModuleThread(
        [](void* event) -> DWORD {
            WaitForSingleObject(static_cast<HANDLE>(event), 10000);
            return 7;
        },
        release.Get());
    ASSERT_NE(raw, nullptr);
    zv::UniqueHandle thread(raw);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    SetEvent(release.Get());
    ASSERT_EQ(WaitForSingleObject(thread.Get(), 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread.Get(), &code);
    EXPECT_EQ(code, 7u);
    // Once the thread has ended and its exit code is read, the share has been given back.
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ModuleCount, PairedSharesFromManyThreadsCancelOut)
{
    std::vector<zv::UniqueHandle> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(CreateThread(nullptr, 0, [](void*) -> DWORD {
            // 8 threads times 10000 add and release pairs must land on 0; a lost update would
            // leave the count off zero.
            for (int n = 0; n < 10000; ++n) {
                zv::ModuleAddRef();
                zv::ModuleRelease();
            }
            return 0;
        }, nullptr, 0, nullptr));
    for (auto& t : threads) WaitForSingleObject(t.Get(), 10000);
    EXPECT_EQ(zv::ModuleRefCount, 0);
}

TEST(ClassFactoryObject, RefusesANullOutPointerAndOtherClasses)
{
    // A null out pointer gives E_POINTER; an unknown class gives CLASS_E_CLASSNOTAVAILABLE and
    // clears out.
    EXPECT_EQ(DllGetClassObject(zv::CLSID_ThumbProvider, IID_IClassFactory, nullptr), E_POINTER);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(IID_IUnknown, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    // No failed call keeps a module share.
    EXPECT_EQ(zv::ModuleRefCount, 0);
}

TEST(ClassFactoryObject, FactoryStartsWithOneReferenceAndAnUnknownInterfaceLeavesNothing)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(zv::CLSID_ThumbProvider, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory)), S_OK);
    // The factory holds one module share while it is alive.
    EXPECT_EQ(zv::ModuleRefCount, 1);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // QueryInterface added a reference, so releasing it leaves 1.
    EXPECT_EQ(unknown->Release(), 1u);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->QueryInterface(__uuidof(IThumbnailProvider), &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(zv::ModuleRefCount, 0);

    // Asking the export directly for an interface the factory lacks fails the same way and leaves
    // no share.
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(zv::CLSID_ThumbProvider, __uuidof(IThumbnailProvider), &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(zv::ModuleRefCount, 0);
}

TEST(ClassFactoryObject, FactoryRefusesAggregationAndUnknownProviderInterfaces)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(DllGetClassObject(zv::CLSID_ThumbProvider, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory)), S_OK);
    void* out = reinterpret_cast<void*>(1);
    // Aggregation is refused without writing out, so the sentinel 1 stays.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_IUnknown, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, reinterpret_cast<void*>(1));
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(zv::ModuleRefCount, 1);  // the failed providers gave their shares back
    factory->Release();
}

class DllInstallCommand : public ::testing::Test {
protected:
    // Each test runs in redirected roots with a settings file binding .zvt, reloaded so
    // registration reads it.
    void SetUp() override
    {
        ASSERT_TRUE(redirect_.ok());
        zv::SetConfigPath(dir_.Write(L"Zentrove.ini", std::string("[extensions]\r\n.zvt = wic\r\n")));
        zv::Config::Instance().Reload();
    }
    // Clears the path so later tests do not read this fixture's file.
    void TearDown() override { zv::SetConfigPath(L""); }

    zvtest::RegistryRedirect redirect_;
    zvtest::TempDir dir_;
};

TEST_F(DllInstallCommand, MachineWordInAnyCaseWithBlanksRegistersPerMachine)
{
    struct Case {
        const char* label;
        const wchar_t* cmdLine;
        bool machine;
    };
    // Only the word machine, in any case and with surrounding blanks, selects per machine; null,
    // empty, a longer word or user register for the user.
    const Case cases[] = {
        {"machine", L"machine", true},
        {"upper case with blanks", L" \tMACHINE \r\n", true},
        {"mixed case", L"Machine", true},
        {"no text", nullptr, false},
        {"empty text", L"", false},
        {"another word", L"machines", false},
        {"user", L"user", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(DllInstall(TRUE, c.cmdLine), S_OK);
        EXPECT_EQ(zvtest::KeyExists(HKEY_LOCAL_MACHINE, kClassKey), c.machine);
        EXPECT_EQ(zvtest::KeyExists(HKEY_CURRENT_USER, kClassKey), !c.machine);
        const HKEY root = c.machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        // The .zvt binding from the settings file is written into the same root as the class.
        EXPECT_EQ(zvtest::ReadValue(root, zv::ShellExKeyPath(L".zvt"), nullptr), zv::ClsidString());

        // Uninstalling with the same command line removes the class key from both roots and leaves
        // no bound extensions.
        ASSERT_EQ(DllInstall(FALSE, c.cmdLine), S_OK);
        EXPECT_FALSE(zvtest::KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
        EXPECT_FALSE(zvtest::KeyExists(HKEY_CURRENT_USER, kClassKey));
        EXPECT_TRUE(zv::ListBoundExtensions(c.machine).empty());
    }
}

TEST_F(DllInstallCommand, UninstallPerMachineLeavesTheUsersRegistration)
{
    // Registered both per user and per machine; removing the machine registration must leave the
    // user's in place.
    ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);
    ASSERT_EQ(DllInstall(TRUE, L"machine"), S_OK);
    ASSERT_EQ(DllInstall(FALSE, L"machine"), S_OK);
    EXPECT_FALSE(zvtest::KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
    EXPECT_TRUE(zvtest::KeyExists(HKEY_CURRENT_USER, kClassKey));
}

} // namespace
