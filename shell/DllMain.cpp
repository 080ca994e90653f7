// Entry point of the provider library. Loading must stay cheap and lock-free: the loader lock
// is held here, so configuration, log and registry work all wait for the first real call.
#include <windows.h>

#include "engine/StringUtil.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        zv::SetModuleHandle(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
