// The provider library's exports (see Zentrove.def): class object, unload test, registration.
#include <windows.h>
#include <objbase.h>

#include <new>

#include "engine/StringUtil.h"
#include "shell/ClassFactory.h"
#include "shell/lib/ModuleRefCount.h"
#include "shell/lib/Registration.h"
#include "shell/lib/ThumbProviderClsid.h"

namespace {

// Registration builds strings and lists; a failed allocation must not unwind into the caller.
template <class Work>
HRESULT GuardRegistration(Work work) noexcept
{
    // Any exception from the registration work becomes an HRESULT, as none may cross the exported
    // C boundary.
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

bool IsMachineCommand(PCWSTR cmdLine)
{
    // Only "machine", ignoring case and surrounding spaces, picks machine-wide registration. A
    // null or any other command line means per-user.
    return cmdLine && zv::EqualsNoCase(zv::Trim(cmdLine), L"machine");
}

} // namespace

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != zv::CLSID_ThumbProvider) return CLASS_E_CLASSNOTAVAILABLE;
    // The factory starts with one reference. QueryInterface adds one for the caller, and Release
    // drops the creation reference, so the caller holds the only one. When QueryInterface fails,
    // that Release deletes the factory.
    zv::ClassFactory* factory = zv::ClassFactory::Create();
    if (!factory) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

extern "C" HRESULT __stdcall DllCanUnloadNow()
{
    // Unloading is allowed only when no factory, provider or server lock holds a share of the
    // module count.
    return zv::ModuleRefCount == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT __stdcall DllRegisterServer()
{
    // false selects per-user registration, as opposed to the machine-wide form that DllInstall can
    // ask for.
    return GuardRegistration([] { return zv::RegisterServer(false); });
}

extern "C" HRESULT __stdcall DllUnregisterServer()
{
    return GuardRegistration([] { return zv::UnregisterServer(false); });
}

extern "C" HRESULT __stdcall DllInstall(BOOL install, PCWSTR cmdLine)
{
    return GuardRegistration([=] {
        const bool machine = IsMachineCommand(cmdLine);
        return install ? zv::RegisterServer(machine) : zv::UnregisterServer(machine);
    });
}
