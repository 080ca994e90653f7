// The library-wide count of everything that needs the provider library's code to stay loaded:
// live class factories and providers, pending LockServer calls and running handler workers.
// It lives in the shared library because handlers take shares wherever they run; only the
// provider library's DllCanUnloadNow reads it.
#pragma once

#include <windows.h>

namespace zv {

// 0 when the library is loaded; changed only by interlocked operations.
extern volatile LONG ModuleRefCount;

void ModuleAddRef();
void ModuleRelease();

// Starts a worker thread that holds one share of ModuleRefCount from before it starts until its
// procedure has returned, and a load reference on the module that holds this code until the
// thread's last instruction (it leaves through FreeLibraryAndExitThread), so a worker abandoned
// after a time-out can never run in an unmapped library. Returns the thread handle (the caller
// closes it) or null with nothing held.
HANDLE CreateModuleThread(LPTHREAD_START_ROUTINE proc, void* param);

} // namespace zv
