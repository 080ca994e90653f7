// The Explorer refresh tools, run on stand-in processes and folders only: never on the prefix's
// own explorer.exe or dllhost.exe.
#include "support/TempDir.h"

#include "engine/Holders.h"
#include "engine/StringUtil.h"
#include "shell/lib/ExplorerRefresh.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using zv::UniqueHandle;

// The folder of the running test executable, cut at the last slash or backslash; the dummy program
// is copied from there.
std::wstring TestBinaryDir()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    return dir.substr(0, dir.find_last_of(L"\\/"));
}

// Matches the executable file name without regard to case, so copies in any folder count; an empty
// list when the snapshot fails.
std::vector<DWORD> ProcessIdsNamed(const std::wstring& name)
{
    std::vector<DWORD> ids;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    if (!snapshot || !Process32FirstW(snapshot.Get(), &entry)) return ids;
    do {
        if (zv::EqualsNoCase(entry.szExeFile, name)) ids.push_back(entry.th32ProcessID);
    } while (Process32NextW(snapshot.Get(), &entry));
    return ids;
}

// Copies of the dummy program under a name of our own, started and ended on demand; every
// instance still running at the end is ended.
class StandIns {
public:
    explicit StandIns(const zvtest::TempDir& dir, const wchar_t* stem)
    {
        // The process id in the name keeps parallel runs from matching each other's copies, and
        // each stem keeps target and bystander apart.
        name_ = std::wstring(stem) + L"_" + std::to_wstring(GetCurrentProcessId()) + L".exe";
        path_ = dir.File(name_);
        // FALSE lets the copy overwrite an existing file; ok_ records whether it succeeded.
        ok_ = CopyFileW(zv::JoinPath(TestBinaryDir(), L"zv_shell_dummy.exe").c_str(), path_.c_str(), FALSE);
    }
    ~StandIns()
    {
        // Ends every process with this name, not just those Start returned, because
        // RestartProcesses starts its own; each gets up to 5 s to exit.
        for (DWORD id : ProcessIdsNamed(name_)) {
            UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
            if (process && TerminateProcess(process.Get(), 0)) WaitForSingleObject(process.Get(), 5000);
        }
    }

    bool ok() const { return ok_; }
    const std::wstring& Name() const { return name_; }
    const std::wstring& Path() const { return path_; }

    // A handle that can be waited on; null when the start failed.
    UniqueHandle Start() const
    {
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi = {};
        // The quoted path is the command line so it stays one argument even when the temp path has
        // spaces.
        std::wstring cmd = L"\"" + path_ + L"\"";
        if (!CreateProcessW(path_.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &si, &pi))
            return UniqueHandle();
        // Only the process handle is kept; the thread handle is closed at once.
        CloseHandle(pi.hThread);
        return UniqueHandle(pi.hProcess);
    }
    std::vector<DWORD> Running() const { return ProcessIdsNamed(name_); }

private:
    std::wstring name_;
    std::wstring path_;
    bool ok_ = false;
};

bool Ended(const UniqueHandle& process)
{
    // Waits up to 5 s; a timeout or failure counts as still running.
    return WaitForSingleObject(process.Get(), 5000) == WAIT_OBJECT_0;
}

TEST(SurrogateEnding, EndsAndCountsEveryInstanceWhateverTheLetterCase)
{
    zvtest::TempDir dir;
    StandIns target(dir, L"ZvHost");
    StandIns bystander(dir, L"ZvOther");
    ASSERT_TRUE(target.ok() && bystander.ok());
    UniqueHandle a = target.Start(), b = target.Start(), other = bystander.Start();
    ASSERT_TRUE(a && b && other);

    // The lower-cased name checks that matching ignores case: both target copies are ended and
    // counted (2), while the bystander keeps running, so a zero wait times out.
    EXPECT_EQ(zv::refresh::TerminateProcessesNamed(zv::ToLower(target.Name()), 0), 2);
    EXPECT_TRUE(Ended(a));
    EXPECT_TRUE(Ended(b));
    EXPECT_EQ(WaitForSingleObject(other.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(SurrogateEnding, WithNoneRunningReturnsZeroWithoutWaiting)
{
    const ULONGLONG start = GetTickCount64();
    // With no match the call returns at once; the 5 s bound shows the 10000 argument is not waited
    // out.
    EXPECT_EQ(zv::refresh::TerminateProcessesNamed(L"zv_not_running_anywhere.exe", 10000), 0);
    EXPECT_LT(GetTickCount64() - start, 5000u);
}

TEST(ThumbnailCache, DeletesOnlyCacheFilesAndCountsTheOnesHeldOpen)
{
    zvtest::TempDir dir;
    for (const wchar_t* name : {L"thumbcache_32.db", L"thumbcache_idx.db", L"thumbcache_96.db",
                                L"iconcache_32.db", L"thumbcache_32.txt"})
        ASSERT_FALSE(dir.Write(name, std::string("x")).empty());
    // A directory with a cache-like name, an iconcache file and a .txt file must all be left
    // alone.
    dir.MakeDir(L"thumbcache_dir.db");
    // Explorer keeps its caches open without delete sharing.
    UniqueHandle held(CreateFileW(dir.File(L"thumbcache_96.db").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);

    int32_t found = -1;
    // Three regular thumbcache .db files are found; the one held open without delete sharing
    // stays, so 2 are deleted.
    EXPECT_EQ(zv::refresh::DeleteCacheFiles(dir.Path(), &found), 2);
    EXPECT_EQ(found, 3);
    EXPECT_FALSE(zvtest::PathExists(dir.File(L"thumbcache_32.db")));
    EXPECT_TRUE(zvtest::PathExists(dir.File(L"thumbcache_96.db")));
    EXPECT_TRUE(zvtest::PathExists(dir.File(L"iconcache_32.db")));
    EXPECT_TRUE(zvtest::PathExists(dir.File(L"thumbcache_32.txt")));
    EXPECT_TRUE(zvtest::PathExists(dir.File(L"thumbcache_dir.db")));

    // With the handle closed the remaining file goes, and a null count pointer is accepted.
    held.Reset();
    EXPECT_EQ(zv::refresh::DeleteCacheFiles(dir.Path(), nullptr), 1);
}

TEST(ThumbnailCache, EmptyOrMissingFolderGivesZeroFound)
{
    zvtest::TempDir dir;
    int32_t found = -1;
    EXPECT_EQ(zv::refresh::DeleteCacheFiles(dir.Path(), &found), 0);
    EXPECT_EQ(found, 0);
    found = -1;
    // A missing folder gives the same result as an empty one: nothing deleted and zero found.
    EXPECT_EQ(zv::refresh::DeleteCacheFiles(dir.File(L"missing"), &found), 0);
    EXPECT_EQ(found, 0);
}

// Timings shared by two restart tests; the self-return test passes its own.
const zv::refresh::RestartTiming kQuickRestart = {5000, 100, 5};

TEST(ExplorerRestart, StartsExactlyOneInstanceWhenNoneComesBack)
{
    zvtest::TempDir dir;
    StandIns shell(dir, L"ZvShell");
    ASSERT_TRUE(shell.ok());
    UniqueHandle first = shell.Start(), second = shell.Start();
    ASSERT_TRUE(first && second);

    // Both copies are ended, nothing brings them back, so exactly one new copy is started from
    // Path.
    zv::refresh::RestartProcesses(shell.Name(), shell.Path(), kQuickRestart);
    EXPECT_TRUE(Ended(first));
    EXPECT_TRUE(Ended(second));
    EXPECT_EQ(shell.Running().size(), 1u);
}

TEST(ExplorerRestart, StartsOneWhenNoneWasRunning)
{
    zvtest::TempDir dir;
    StandIns shell(dir, L"ZvShell");
    ASSERT_TRUE(shell.ok());
    zv::refresh::RestartProcesses(shell.Name(), shell.Path(), kQuickRestart);
    EXPECT_EQ(shell.Running().size(), 1u);
}

TEST(ExplorerRestart, StartsNoSecondInstanceWhenTheShellComesBackByItself)
{
    zvtest::TempDir dir;
    StandIns shell(dir, L"ZvShell");
    ASSERT_TRUE(shell.ok());
    UniqueHandle first = shell.Start();
    ASSERT_TRUE(first);
    // Plays the system's part: brings the shell back as soon as it has ended.
    std::thread system([&] {
        if (WaitForSingleObject(first.Get(), 5000) == WAIT_OBJECT_0) shell.Start();
    });
    zv::refresh::RestartProcesses(shell.Name(), shell.Path(), {5000, 250, 12});
    // Joined before counting so the thread's copy, if started, is already running.
    system.join();
    EXPECT_EQ(shell.Running().size(), 1u);
}

} // namespace
