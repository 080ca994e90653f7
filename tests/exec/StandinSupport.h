// What the tests of outside programs share: private copies of the stand-in programs (a unique
// file name per test, so a process snapshot sees only this test's programs), the snapshot
// itself, and the files the stand-ins write.
#pragma once

#include "support/TempDir.h"

#include <windows.h>

#include <string>
#include <vector>

namespace zvtest {

// The folder of the running test binary, where the stand-ins are built.
std::wstring TestBinaryDir();

// Copies a built program (e.g. L"zv_exec_standin.exe") into dir under a new unique name; returns
// the copy's full path, or "" when the copy failed.
std::wstring CopyProgram(const TempDir& dir, const std::wstring& builtName);

// File name part of a path.
std::wstring FileNameOf(const std::wstring& path);

// Processes of this Wine prefix (or Windows session) whose executable file name is name.
int CountProcessesNamed(const std::wstring& name);
bool ProcessIdAlive(DWORD pid);

// The lines of a text file, without line ends; empty when it is missing.
std::vector<std::string> ReadLines(const std::wstring& path);

// Waits up to timeoutMs for no process of that name to remain (ending processes take a moment).
bool WaitNoProcessNamed(const std::wstring& name, DWORD timeoutMs);

} // namespace zvtest
