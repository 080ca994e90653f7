/*
 * Keeps the module-wide share count, changed only by interlocked increments and decrements, and
 * starts worker threads that take one share and one module load reference before they run and give
 * both up as they exit.
 */
#include "shell/lib/ModuleRefCount.h"

#include <new>

namespace zv {

volatile LONG ModuleRefCount = 0;

void ModuleAddRef()
{
    InterlockedIncrement(&ModuleRefCount);
}

void ModuleRelease()
{
    InterlockedDecrement(&ModuleRefCount);
}

namespace {

struct ModuleThreadStart {
    LPTHREAD_START_ROUTINE proc;
    void* param;
    HMODULE module;
};

DWORD WINAPI RunModuleThread(void* arg)
{
    // The start block is copied and freed before the procedure runs, so it cannot leak whatever
    // the procedure does; the share is dropped first and the load reference last.
    ModuleThreadStart start = *static_cast<ModuleThreadStart*>(arg);
    delete static_cast<ModuleThreadStart*>(arg);
    const DWORD code = start.proc(start.param);
    ModuleRelease();
    // Returning here would execute library code after the last reference could be dropped;
    // kernel32 frees the module and ends the thread without coming back.
    FreeLibraryAndExitThread(start.module, code);
    return code;
}

} // namespace

HANDLE CreateModuleThread(LPTHREAD_START_ROUTINE proc, void* param)
{
    if (!proc) return nullptr;
    auto* start = new (std::nothrow) ModuleThreadStart{proc, param, nullptr};
    if (!start) return nullptr;
    // Pins the module that holds this code; if the thread cannot be created, both holds are undone
    // and the thread's last error is restored for the caller.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&RunModuleThread), &start->module)) {
        delete start;
        return nullptr;
    }
    ModuleAddRef();
    HANDLE thread = CreateThread(nullptr, 0, RunModuleThread, start, 0, nullptr);
    if (!thread) {
        const DWORD err = GetLastError();
        ModuleRelease();
        FreeLibrary(start->module);
        delete start;
        SetLastError(err);
    }
    return thread;
}

} // namespace zv
