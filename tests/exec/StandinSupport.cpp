/*
 * Makes private, uniquely named copies of built test programs and answers process questions from a
 * Toolhelp snapshot taken afresh on every query. CopyProgram puts part of a new GUID into each
 * copy's name, so CountProcessesNamed and WaitNoProcessNamed, which match on the executable's file
 * name, see only the runs of the test that made that copy. ProcessIdAlive asks the same kind of
 * snapshot about one process id.
 */
#include "StandinSupport.h"

#include "engine/Holders.h"

#include <objbase.h>
#include <tlhelp32.h>

namespace zvtest {

std::wstring TestBinaryDir()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self);
    // Cutting at the last separator drops both the file name and the separator itself, so the
    // result has no trailing slash.
    dir.resize(dir.find_last_of(L"\\/"));
    return dir;
}

std::wstring FileNameOf(const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring CopyProgram(const TempDir& dir, const std::wstring& builtName)
{
    GUID g{};
    wchar_t guid[64] = {};
    // The braced GUID text starts with '{', so guid + 1 to guid + 9 is its first eight hex digits;
    // the stem drops the last four characters, so "zv_exec_standin.exe" becomes "zv_exec_standin_"
    // plus those digits plus ".exe".
    if (FAILED(CoCreateGuid(&g)) || StringFromGUID2(g, guid, 64) == 0) return L"";
    const std::wstring stem = builtName.substr(0, builtName.size() - 4);
    const std::wstring copy = dir.File(stem + L"_" + std::wstring(guid + 1, guid + 9) + L".exe");
    const std::wstring source = TestBinaryDir() + L"\\" + builtName;
    return CopyFileW(source.c_str(), copy.c_str(), FALSE) ? copy : L"";
}

namespace {

template <class Visit>
void ForEachProcess(Visit visit)
{
    zv::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // When no snapshot can be taken, the visitor is never called: CountProcessesNamed then reports
    // 0 and ProcessIdAlive false.
    if (!snapshot) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry))
        visit(entry);
}

} // namespace

int CountProcessesNamed(const std::wstring& name)
{
    int count = 0;
    ForEachProcess([&](const PROCESSENTRY32W& entry) {
        // Only the file-name part of szExeFile is compared, and without regard to case, so an
        // entry holding a full path still matches a bare name.
        if (_wcsicmp(FileNameOf(entry.szExeFile).c_str(), name.c_str()) == 0) ++count;
    });
    return count;
}

bool ProcessIdAlive(DWORD pid)
{
    bool alive = false;
    ForEachProcess([&](const PROCESSENTRY32W& entry) { alive = alive || entry.th32ProcessID == pid; });
    return alive;
}

bool WaitNoProcessNamed(const std::wstring& name, DWORD timeoutMs)
{
    const ULONGLONG giveUp = GetTickCount64() + timeoutMs;
    for (;;) {
        // Counts before checking the clock, so even a zero timeout looks once; the 50 ms sleeps
        // bound how often snapshots are taken.
        if (CountProcessesNamed(name) == 0) return true;
        if (GetTickCount64() > giveUp) return false;
        Sleep(50);
    }
}

std::vector<std::string> ReadLines(const std::wstring& path) { return SplitLines(ReadAllText(path)); }

} // namespace zvtest
