// Run inside a throwaway Wine prefix after a per-machine registration: a plain CoCreateInstance
// of the provider class must work and give a thumbnail ("registered"), or fail as unregistered
// after the per-machine unregistration ("unregistered"). Exit code 0 when it is as expected.
#include "ShellTestSupport.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>
#include <thumbcache.h>

#include <cstdio>
#include <string>

namespace {

// Must name the same class as kClsidText and kClassKey; CoCreateInstance takes this binary form.
const CLSID kProviderClsid = {0x109A615E, 0x22C9, 0x41D2, {0x90, 0xD8, 0xD3, 0xD3, 0x85, 0x6B, 0x94, 0x7D}};

const wchar_t kClsidText[] = L"{109A615E-22C9-41D2-90D8-D3D3856B947D}";
const wchar_t kBmpHandlerKey[] =
    L"SOFTWARE\\Classes\\.bmp\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
const wchar_t kApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const wchar_t kClassKey[] = L"SOFTWARE\\Classes\\CLSID\\{109A615E-22C9-41D2-90D8-D3D3856B947D}";

// Reads from the 64-bit view. The size leaves one character free so the result stays terminated,
// and any failure, a missing value included, gives an empty string.
std::wstring ReadString(HKEY root, const wchar_t* subkey, const wchar_t* name)
{
    wchar_t buffer[512] = {};
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    if (RegGetValueW(root, subkey, name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buffer,
                     &bytes) != ERROR_SUCCESS)
        return std::wstring();
    return buffer;
}

bool KeyExists(HKEY root, const wchar_t* subkey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The machine root holds the class, its approval and the shipped extensions; the user's root
// holds nothing of ours.
bool MachineEntriesPresent()
{
    // The class key must also be absent from the user's root, so a successful creation can come
    // only from the machine entries.
    return ReadString(HKEY_LOCAL_MACHINE, kBmpHandlerKey, nullptr) == kClsidText &&
           ReadString(HKEY_LOCAL_MACHINE, kApprovedKey, kClsidText) == L"Zentrove Thumbnail Provider" &&
           KeyExists(HKEY_LOCAL_MACHINE, kClassKey) && !KeyExists(HKEY_CURRENT_USER, kClassKey);
}

bool MachineEntriesAbsent()
{
    // Only the machine root is checked here.
    return ReadString(HKEY_LOCAL_MACHINE, kBmpHandlerKey, nullptr).empty() &&
           ReadString(HKEY_LOCAL_MACHINE, kApprovedKey, kClsidText).empty() &&
           !KeyExists(HKEY_LOCAL_MACHINE, kClassKey);
}

int Fail(const char* what, HRESULT hr)
{
    // Prints the failing step with the HRESULT in hex; registry checks pass E_FAIL.
    std::printf("%s: 0x%08lX\n", what, static_cast<unsigned long>(hr));
    return 1;
}

int CheckRegistered()
{
    if (!MachineEntriesPresent()) return Fail("registry entries missing", E_FAIL);
    IInitializeWithFile* init = nullptr;
    // In-process only, asking for IInitializeWithFile, the interface the thumbnail step takes.
    HRESULT hr = CoCreateInstance(kProviderClsid, nullptr, CLSCTX_INPROC_SERVER,
                                  __uuidof(IInitializeWithFile), reinterpret_cast<void**>(&init));
    if (FAILED(hr)) return Fail("CoCreateInstance", hr);

    std::string report;
    hr = zvtest::ThumbnailOfTestPicture(init, L"zv_machine_check.bmp", report);
    std::printf("%s\n", report.c_str());
    init->Release();
    // The report is printed either way; only S_OK passes.
    return hr == S_OK ? 0 : 1;
}

int CheckUnregistered()
{
    if (!MachineEntriesAbsent()) return Fail("registry entries left", E_FAIL);
    IUnknown* object = nullptr;
    const HRESULT hr = CoCreateInstance(kProviderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr)) {
        object->Release();
        return Fail("still registered", hr);
    }
    // Only "class not registered" counts as expected; any other failure is reported.
    return hr == REGDB_E_CLASSNOTREG ? 0 : Fail("CoCreateInstance", hr);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Exit code 2 for a wrong argument count or unknown mode, 1 for a failed check.
    if (argc != 2) return 2;
    // A single-threaded apartment is set up before either check; its result is not checked.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::wstring mode = argv[1];
    const int rc = mode == L"registered" ? CheckRegistered()
                   : mode == L"unregistered" ? CheckUnregistered() : 2;
    CoUninitialize();
    return rc;
}
