// Runs inside the throwaway Wine prefix of install-wine.sh and checks one state of an install
// made by the real ZentroveConfig.exe. Exit code 0 when the state is as expected; what differs
// is printed.
//   installed [FFMPEG]  everything an install writes is there (and handler:ffmpeg Exe = FFMPEG)
//   thumbnail           the registered library gives a thumbnail through its class object
//   hold DIR            loads the installed library, writes DIR\held, keeps the library until
//                       DIR\release exists, then lets it go and writes DIR\released
//   registered DLL      the provider class names that library
//   uninstalled         nothing of the install is left in the registry or the Start menu
//   uninstall-keep      uninstalls keeping the settings, as the window does
#include "ShellTestSupport.h"

#include "engine/Config.h"
#include "engine/StringUtil.h"
#include "settings/InstallState.h"
#include "settings/Installer.h"
#include "shell/lib/Registration.h"
#include "shell/lib/ThumbProviderClsid.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>
#include <thumbcache.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int failures = 0;

void Check(bool ok, const char* what, const std::wstring& detail = std::wstring())
{
    if (ok) return;
    ++failures;
    std::printf("FAILED: %s %s\n", what, zv::WideToUtf8(detail).c_str());
}

std::wstring InstalledIni()
{
    return zv::JoinPath(GetDefaultInstallDir(), L"Zentrove.ini");
}

// The extensions the installed INI enables, as the engine reads them.
std::vector<std::wstring> WantedExtensions()
{
    zv::SetConfigPath(InstalledIni());
    zv::Config::Instance().Reload();
    return zv::Config::Instance().ListExtensions();
}

int CheckInstalled(const wchar_t* ffmpeg)
{
    const std::wstring dir = GetDefaultInstallDir();
    const InstallState state = QueryInstallState();
    Check(state.registered && !state.dllMissing, "registered", state.dllPath);
    Check(zv::EqualsNoCase(state.installDir, dir), "install folder", state.installDir);
    Check(state.displayVersion == L"1.3.1", "version", state.displayVersion);
    for (const wchar_t* name : {L"Zentrove.dll", L"ZentroveConfig.exe", L"Kestrum.exe", L"Zentrove.ini",
                                L"README.txt", L"LICENSE.txt"})
        Check(zv::FileExists(zv::JoinPath(dir, name)), "file", name);
    const std::wstring exe = zv::JoinPath(dir, L"ZentroveConfig.exe");
    Check(ReadUserRegString(UninstallKeyPath(), L"QuietUninstallString") ==
              L"\"" + exe + L"\" /uninstall /silent",
          "uninstall entry", ReadUserRegString(UninstallKeyPath(), L"QuietUninstallString"));
    Check(zv::FileExists(GetShortcutPath()), "shortcut", GetShortcutPath());

    std::vector<std::wstring> wanted = WantedExtensions();
    std::vector<std::wstring> bound = zv::ListBoundExtensions(false);
    std::sort(wanted.begin(), wanted.end());
    std::sort(bound.begin(), bound.end());
    Check(!wanted.empty() && wanted == bound, "bound extensions", std::to_wstring(bound.size()));
    if (ffmpeg) {
        const std::wstring exePath = zv::Config::Instance().GetString(L"handler:ffmpeg", L"exe", L"");
        Check(exePath == ffmpeg, "handler:ffmpeg Exe", exePath);
    }
    return failures ? 1 : 0;
}

int CheckThumbnail()
{
    const InstallState state = QueryInstallState();
    HMODULE library = LoadLibraryW(state.dllPath.c_str());
    Check(library != nullptr, "LoadLibrary", state.dllPath);
    if (!library) return 1;
    using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(library, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject ? getClassObject(zv::CLSID_ThumbProvider, IID_IClassFactory,
                                                 reinterpret_cast<void**>(&factory))
                                : E_FAIL;
    IInitializeWithFile* init = nullptr;
    if (SUCCEEDED(hr))
        hr = factory->CreateInstance(nullptr, __uuidof(IInitializeWithFile), reinterpret_cast<void**>(&init));

    // A picture under the first enabled extension whose chain the imaging component can finish.
    std::wstring ext;
    for (const std::wstring& e : WantedExtensions()) {
        const auto chain = zv::Config::Instance().HandlersForExtension(e);
        if (std::find(chain.begin(), chain.end(), L"wic") != chain.end()) { ext = e; break; }
    }
    Check(!ext.empty(), "an extension with the wic handler");
    std::string report = "no provider object";
    if (SUCCEEDED(hr)) hr = zvtest::ThumbnailOfTestPicture(init, L"zv_install_check" + ext, report);
    Check(hr == S_OK, "thumbnail", ext + L" " + zv::Utf8ToWide(report));
    if (init) init->Release();
    if (factory) factory->Release();
    return failures ? 1 : 0;
}

int Hold(const std::wstring& dir)
{
    HMODULE library = LoadLibraryW(QueryInstallState().dllPath.c_str());
    if (!library) return 1;
    HANDLE marker = CreateFileW(zv::JoinPath(dir, L"held").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, 0, nullptr);
    CloseHandle(marker);
    for (int i = 0; i < 3000 && !zv::FileExists(zv::JoinPath(dir, L"release")); ++i) Sleep(100);
    FreeLibrary(library);
    marker = CreateFileW(zv::JoinPath(dir, L"released").c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, 0, nullptr);
    CloseHandle(marker);
    return 0;
}

int CheckRegistered(const std::wstring& dll)
{
    const InstallState state = QueryInstallState();
    Check(state.registered && zv::EqualsNoCase(state.dllPath, dll), "registered library", state.dllPath);
    return failures ? 1 : 0;
}

int CheckUninstalled()
{
    const InstallState state = QueryInstallState();
    Check(!state.registered, "class removed", state.dllPath);
    Check(state.installDir.empty() && state.displayVersion.empty(), "uninstall entry removed",
          state.installDir);
    Check(zv::ListBoundExtensions(false).empty(), "extensions unbound");
    Check(!zv::FileExists(GetShortcutPath()), "shortcut removed", GetShortcutPath());
    return failures ? 1 : 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) return 2;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring mode = argv[1];
    int rc = 2;
    if (mode == L"installed") rc = CheckInstalled(argc > 2 ? argv[2] : nullptr);
    else if (mode == L"thumbnail") rc = CheckThumbnail();
    else if (mode == L"hold" && argc > 2) rc = Hold(argv[2]);
    else if (mode == L"registered" && argc > 2) rc = CheckRegistered(argv[2]);
    else if (mode == L"uninstalled") rc = CheckUninstalled();
    else if (mode == L"uninstall-keep") rc = (Uninstall(false, nullptr, nullptr), 0);
    else if (mode == L"install-dir") { std::printf("%s\n", zv::WideToUtf8(GetDefaultInstallDir()).c_str()); rc = 0; }
    CoUninitialize();
    return rc;
}
