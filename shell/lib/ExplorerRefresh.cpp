#include "shell/lib/ExplorerRefresh.h"

#include "engine/Holders.h"
#include "engine/StringUtil.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

namespace zv {

namespace refresh {

namespace {

// Calls visit(entry) for every process in a fresh snapshot; false when no snapshot was taken.
template <class Visit>
bool ForEachProcess(Visit visit)
{
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snapshot.Get(), &entry)) return false;
    do {
        visit(entry);
        entry.dwSize = sizeof(entry);
    } while (Process32NextW(snapshot.Get(), &entry));
    return true;
}

DWORD CurrentSessionId()
{
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return session;
}

} // namespace

int32_t TerminateProcessesNamed(const std::wstring& exeName, uint32_t waitAfterMs)
{
    int32_t ended = 0;
    ForEachProcess([&](const PROCESSENTRY32W& entry) {
        if (!EqualsNoCase(entry.szExeFile, exeName)) return;
        // Another user's or an elevated process cannot be opened: skipped silently.
        UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        if (process && TerminateProcess(process.Get(), 0)) ++ended;
    });
    if (ended != 0 && waitAfterMs != 0) Sleep(waitAfterMs);
    return ended;
}

int32_t DeleteCacheFiles(const std::wstring& dir, int32_t* found)
{
    int32_t foundCount = 0;
    int32_t deleted = 0;
    WIN32_FIND_DATAW data = {};
    UniqueFindHandle find(FindFirstFileW(JoinPath(dir, L"thumbcache_*.db").c_str(), &data));
    if (find) {
        do {
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            ++foundCount;
            if (DeleteFileW(JoinPath(dir, data.cFileName).c_str())) ++deleted;
        } while (FindNextFileW(find.Get(), &data));
    }
    if (found) *found = foundCount;
    return deleted;
}

void RestartProcesses(const std::wstring& exeName, const std::wstring& programPath,
                      const RestartTiming& timing)
{
    // Termination is asynchronous: the ended instances may still be listed for a while. Their
    // handles stay open until we are done, so their ids cannot be reused by a new instance.
    std::vector<UniqueHandle> ended;
    std::vector<DWORD> endedIds;
    ForEachProcess([&](const PROCESSENTRY32W& entry) {
        if (!EqualsNoCase(entry.szExeFile, exeName)) return;
        UniqueHandle process(
            OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID));
        // Without the right to wait we can still end it; the id is excluded all the same.
        if (!process) process.Reset(OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
        if (!process) return;
        if (!TerminateProcess(process.Get(), 0)) return;
        endedIds.push_back(entry.th32ProcessID);
        ended.push_back(std::move(process));
    });

    const ULONGLONG waitEnd = GetTickCount64() + timing.exitWaitMs;
    for (const auto& process : ended) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < waitEnd ? static_cast<DWORD>(waitEnd - now) : 0;
        WaitForSingleObject(process.Get(), left);
    }

    // Only an instance in the caller's session that we did not just end counts: another signed-in
    // user's shell or a dying one would leave this user without a shell.
    const DWORD session = CurrentSessionId();
    for (uint32_t attempt = 0; attempt < timing.tries; ++attempt) {
        Sleep(timing.pollMs);
        bool running = false;
        ForEachProcess([&](const PROCESSENTRY32W& entry) {
            if (running || !EqualsNoCase(entry.szExeFile, exeName)) return;
            if (std::find(endedIds.begin(), endedIds.end(), entry.th32ProcessID) != endedIds.end())
                return;
            DWORD processSession = 0;
            if (!ProcessIdToSessionId(entry.th32ProcessID, &processSession)) return;
            running = processSession == session;
        });
        if (running) return;
    }
    ShellExecuteW(nullptr, L"open", programPath.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

} // namespace refresh

int32_t TerminateSurrogates()
{
    return refresh::TerminateProcessesNamed(L"dllhost.exe", 400);
}

void NotifyAssocChanged()
{
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_FLUSH, nullptr, nullptr);
}

int32_t DeleteThumbnailCache(int32_t* found)
{
    wchar_t localAppData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                                localAppData))) {
        if (found) *found = 0;
        return 0;
    }
    return refresh::DeleteCacheFiles(JoinPath(localAppData, L"Microsoft\\Windows\\Explorer"), found);
}

void RestartExplorer()
{
    wchar_t windows[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring program =
        (length == 0 || length >= MAX_PATH) ? std::wstring(L"explorer.exe")
                                            : JoinPath(windows, L"explorer.exe");
    refresh::RestartProcesses(L"explorer.exe", program, {3000, 250, 12});
}

} // namespace zv
