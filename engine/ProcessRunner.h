// Starting outside programs the way every handler must: hidden, suspended until they sit in a
// job that ends them (and everything they start) when the job handle closes, and inheriting only
// the handles named for them, so that one program never holds another program's pipe open.
#pragma once

#include "engine/Holders.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace zv {

// The time-out of one handler call that runs outside programs: the configured value read as
// unsigned (a negative setting is huge), raised to the floor, cut to the time left before the
// deadline (0 = none) and to the cap. False when the deadline has passed or is under 500 ms away:
// then nothing is started at all.
bool LimitHandlerTimeout(uint32_t configured, uint32_t floor, uint32_t cap, uint64_t deadline,
                         uint64_t now, uint32_t& timeoutMs);

// The standard handles a child gets. Null handles are left out; the child inherits exactly the
// non-null ones and nothing else of this process.
struct ChildStdHandles {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
};

// Starts exe (empty: the first word of commandLine) hidden and suspended, with CREATE_NO_WINDOW.
// False with the Win32 error in GetLastError when the program does not start, also when the
// handle list cannot be built.
bool StartSuspendedProcess(const std::wstring& exe, const std::wstring& commandLine,
                           const ChildStdHandles& handles, PROCESS_INFORMATION& pi);

// An unnamed job with kill-on-close and, when memoryLimitBytes is not 0, a per-process memory
// limit, an active-process limit of 1 and death on unhandled exceptions. When the full set of
// limits is refused, kill-on-close alone is tried; a job that takes neither is closed (null).
UniqueHandle CreateKillOnCloseJob(SIZE_T memoryLimitBytes);

// Ends what the job holds and closes it; without a job, ends the process itself.
void EndJobOrProcess(UniqueHandle& job, HANDLE process);

// "NUL" opened for writing, inheritable; invalid when it cannot be opened.
UniqueHandle OpenNulForChild();

// Runs the program hidden in its own job with standard output and error on "NUL" and no standard
// input, and waits up to timeoutMs. True when it ended by itself in time; exitCode is 0xFFFFFFFF
// unless it did. A program that runs too long is ended with every process it started.
bool RunProcess(const std::wstring& exe, const std::wstring& commandLine, uint32_t timeoutMs,
                uint32_t& exitCode);

} // namespace zv
