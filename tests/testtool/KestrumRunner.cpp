/*
 * Starts a Kestrum.exe as a child process with its standard output and standard error on pipes.
 * While waiting for it to end, the pipes are polled every 20 ms. Afterwards the captured output is
 * split into lines, and wildcard patterns are matched against them. BuiltKestrumPath and
 * CopyKestrumWithShippedIni locate the built program and place a copy beside a Zentrove.ini taken
 * from the build root. RunKestrum fills the KestrumRun whose lines HasLine and CountLines search.
 */
#include "KestrumRunner.h"

#include "engine/Holders.h"
#include "engine/StringUtil.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"

#include <windows.h>

namespace zvtest {

namespace {

// Recursive match in which '*' tries every split of the remaining text, shortest first, and every
// other character must be equal. Example: "a*c" against "abc" first tries '*' as empty ("c" vs
// "bc", fails), then as "b" ("c" vs "c", matches).
bool Glob(const char* pattern, const char* text)
{
    if (*pattern == '\0') return *text == '\0';
    if (*pattern == '*') {
        for (const char* t = text;; ++t) {
            if (Glob(pattern + 1, t)) return true;
            if (*t == '\0') return false;
        }
    }
    return *pattern == *text && Glob(pattern + 1, text + 1);
}

// Moves whatever the pipe holds now into text, without blocking.
void Drain(HANDLE pipe, std::string& text)
{
    DWORD available = 0;
    // ReadFile is asked only for the bytes the peek reports, so it never waits for more. A failed
    // peek or a failed or empty read ends the drain.
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available != 0) {
        char buffer[4096];
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, available < sizeof(buffer) ? available : sizeof(buffer), &read, nullptr) ||
            read == 0)
            return;
        text.append(buffer, read);
    }
}

} // namespace

std::wstring BuiltKestrumPath()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self);
    // Two cuts: the first removes the file name, the second removes the tests folder but keeps its
    // trailing separator. Example: C:\b\tests\t.exe gives C:\b\.
    dir.resize(dir.find_last_of(L"\\/"));      // .../tests
    dir.resize(dir.find_last_of(L"\\/") + 1);  // the build root
    return dir + L"Kestrum.exe";
}

std::wstring CopyKestrumWithShippedIni(const TempDir& dir)
{
    const std::wstring built = BuiltKestrumPath();
    // Zentrove.ini is read from the folder of the built program. An unreadable or empty file makes
    // the whole copy fail before anything is written.
    const std::string ini = ReadAllText(built.substr(0, built.find_last_of(L"\\/") + 1) + L"Zentrove.ini");
    const std::wstring exe = dir.File(L"Kestrum.exe");
    if (ini.empty() || dir.Write(L"Zentrove.ini", WithLongestTimeouts(ini)).empty() ||
        !CopyFileW(built.c_str(), exe.c_str(), FALSE))
        return std::wstring();
    return exe;
}

KestrumRun RunKestrum(const std::wstring& exe, const std::wstring& arguments)
{
    KestrumRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    zv::UniqueHandle outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(outRead.Put(), outWrite.Put(), &inherit, 0) ||
        !CreatePipe(errRead.Put(), errWrite.Put(), &inherit, 0))
        return run;
    SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.Get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = errWrite.Get();
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process))
        return run;
    zv::UniqueHandle processHandle(process.hProcess);
    zv::UniqueHandle threadHandle(process.hThread);
    // The child now holds its own copies of the write ends, so these are closed here.
    outWrite.Reset();
    errWrite.Reset();

    // The budget is 180000 ms. When it runs out, the child is terminated with code 99 and given up
    // to 5 s to end, so a hung run normally reports exit code 99.
    const ULONGLONG giveUp = GetTickCount64() + 180000;
    for (;;) {
        const DWORD wait = WaitForSingleObject(processHandle.Get(), 20);
        Drain(outRead.Get(), run.out);
        Drain(errRead.Get(), run.err);
        if (wait == WAIT_OBJECT_0) break;
        if (GetTickCount64() > giveUp) {
            TerminateProcess(processHandle.Get(), 99);
            WaitForSingleObject(processHandle.Get(), 5000);
            break;
        }
    }
    // This last drain picks up output written between the final poll and the child's end.
    Drain(outRead.Get(), run.out);
    Drain(errRead.Get(), run.err);
    DWORD code = 0;
    if (GetExitCodeProcess(processHandle.Get(), &code)) run.exitCode = static_cast<int>(code);
    // Only standard output is split into lines; standard error stays as one text in err.
    run.lines = SplitLines(run.out);
    return run;
}

bool HasLine(const KestrumRun& run, const std::string& pattern) { return CountLines(run, pattern) != 0; }

size_t CountLines(const KestrumRun& run, const std::string& pattern)
{
    size_t count = 0;
    for (const std::string& line : run.lines)
        if (Glob(pattern.c_str(), line.c_str())) ++count;
    return count;
}

} // namespace zvtest
