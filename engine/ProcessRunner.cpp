/*
 * Starts outside programs hidden and suspended, inheriting only the handles named for them, and
 * ties them to kill-on-close jobs. StartSuspendedProcess builds a handle-list attribute from the
 * non-null standard handles. The caller then puts the process in a job from CreateKillOnCloseJob
 * and only afterwards resumes it. RunProcess follows that order for a child writing to NUL, waits
 * up to its time-out, and closes the job so anything the child left running ends too.
 */
#include "engine/ProcessRunner.h"

#include "engine/Log.h"

#include <vector>

namespace zv {

namespace {

// The start-up attribute list with one entry, the handle list. The handle array lives here too:
// the list only points at it until CreateProcessW has run.
class HandleListAttribute {
public:
    HandleListAttribute() = default;
    HandleListAttribute(const HandleListAttribute&) = delete;
    HandleListAttribute& operator=(const HandleListAttribute&) = delete;
    // Only a list that InitializeProcThreadAttributeList accepted is deleted; a failed or
    // never-run Build leaves nothing to free.
    ~HandleListAttribute()
    {
        if (initialised_) DeleteProcThreadAttributeList(List());
    }

    // Invalid handles are skipped and at most three distinct ones are kept, so Count() is 0 when
    // every standard handle is null.
    void Add(HANDLE h)
    {
        if (!KernelHandleTraits::IsValid(h)) return;
        for (size_t i = 0; i < count_; ++i)
            if (handles_[i] == h) return;  // a handle named twice makes CreateProcess fail
        if (count_ < 3) handles_[count_++] = h;
    }
    size_t Count() const { return count_; }

    bool Build()
    {
        SIZE_T size = 0;
        // This first call, with no buffer, only reports the needed size; the second call fills
        // storage_ sized to it.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) return false;
        storage_.assign(size, 0);
        if (!InitializeProcThreadAttributeList(List(), 1, 0, &size)) return false;
        initialised_ = true;
        // The size passed covers count_ handles, not the whole array, so unused slots are never
        // listed.
        return UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                                         count_ * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }
    LPPROC_THREAD_ATTRIBUTE_LIST List()
    {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<unsigned char> storage_;
    HANDLE handles_[3] = {};
    size_t count_ = 0;
    bool initialised_ = false;
};

} // namespace

bool LimitHandlerTimeout(uint32_t configured, uint32_t floor, uint32_t cap, uint64_t deadline,
                         uint64_t now, uint32_t& timeoutMs)
{
    // Example: configured 30000, floor 2000, cap 20000 and 10000 ms left gives 30000, cut to
    // 10000, then under the cap, so 10000; with 400 ms left the call returns false.
    timeoutMs = configured <= floor ? floor : configured;
    if (deadline != 0) {
        if (now >= deadline || deadline - now < 500) return false;
        if (deadline - now < timeoutMs) timeoutMs = static_cast<uint32_t>(deadline - now);
    }
    if (timeoutMs > cap) timeoutMs = cap;
    return true;
}

bool StartSuspendedProcess(const std::wstring& exe, const std::wstring& commandLine,
                           const ChildStdHandles& handles, PROCESS_INFORMATION& pi)
{
    pi = PROCESS_INFORMATION{};
    HandleListAttribute attribute;
    attribute.Add(handles.input);
    attribute.Add(handles.output);
    attribute.Add(handles.error);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED;
    // With no handle to pass, the child is created without inheritance at all rather than with an
    // empty list.
    const bool inherit = attribute.Count() != 0;
    if (inherit) {
        // Without the list the child would inherit every inheritable handle of this process.
        if (!attribute.Build()) {
            // Keeps the contract that a false result leaves a nonzero error for the caller to
            // read.
            if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = handles.input;
        si.StartupInfo.hStdOutput = handles.output;
        si.StartupInfo.hStdError = handles.error;
        si.lpAttributeList = attribute.List();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    // CreateProcessW may write into the command line.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    return CreateProcessW(exe.empty() ? nullptr : exe.c_str(), line.data(), nullptr, nullptr,
                          inherit ? TRUE : FALSE, flags, nullptr, nullptr, &si.StartupInfo,
                          &pi) != FALSE;
}

UniqueHandle CreateKillOnCloseJob(SIZE_T memoryLimitBytes)
{
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return job;

    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    // Kill-on-close is set in every case; the other limits apply only with a memory limit.
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (memoryLimitBytes != 0) {
        info.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_ACTIVE_PROCESS |
                                                 JOB_OBJECT_LIMIT_PROCESS_MEMORY |
                                                 JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        // The job admits only one active process, the program's own.
        info.BasicLimitInformation.ActiveProcessLimit = 1;
        info.ProcessMemoryLimit = memoryLimitBytes;
    }
    if (SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &info, sizeof(info)))
        return job;

    // Kill-on-close is what matters most: without it nothing ends the program with the job.
    if (LogEnabled(kLogError))
        LogWrite(kLogError, L"ジョブの制限を設定できません (err=%lu)", GetLastError());
    if (memoryLimitBytes != 0) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION plain{};
        plain.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &plain,
                                    sizeof(plain)))
            return job;
    }
    // A job without kill-on-close would not end its program, so none is returned and callers run
    // without a job.
    job.Reset();
    return job;
}

void EndJobOrProcess(UniqueHandle& job, HANDLE process)
{
    if (job) {
        // Explicitly, in case kill-on-close did not take.
        TerminateJobObject(job.Get(), 1);
        // Closing the handle after terminating leaves the caller's holder empty, so a second call
        // does nothing to the job.
        job.Reset();
    } else if (KernelHandleTraits::IsValid(process)) {
        TerminateProcess(process, 1);
    }
}

UniqueHandle OpenNulForChild()
{
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return UniqueHandle(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                    OPEN_EXISTING, 0, nullptr));
}

bool RunProcess(const std::wstring& exe, const std::wstring& commandLine, uint32_t timeoutMs,
                uint32_t& exitCode)
{
    exitCode = 0xFFFFFFFFu;
    UniqueHandle job = CreateKillOnCloseJob(0);

    PROCESS_INFORMATION pi{};
    {
        UniqueHandle nul = OpenNulForChild();
        ChildStdHandles std;
        // Output and error name the same handle; Add keeps it once, so the list has one entry.
        std.output = nul.Get();
        std.error = nul.Get();
        if (!StartSuspendedProcess(exe, commandLine, std, pi)) {
            const DWORD err = GetLastError();
            job.Reset();
            if (LogEnabled(kLogError))
                LogWrite(kLogError, L"起動に失敗しました (err=%lu): %s", err, commandLine.c_str());
            return false;
        }
    }
    UniqueHandle process(pi.hProcess);
    UniqueHandle thread(pi.hThread);

    // Without a job a time-out can still end the program itself.
    if (job && !AssignProcessToJobObject(job.Get(), process.Get())) job.Reset();
    // Resumed only after the job assignment, so the program cannot start anything before the job
    // holds it.
    ResumeThread(thread.Get());

    bool finished = WaitForSingleObject(process.Get(), timeoutMs) == WAIT_OBJECT_0;
    if (finished) {
        DWORD code = 0;
        if (GetExitCodeProcess(process.Get(), &code)) exitCode = code;
    } else {
        if (LogEnabled(kLogError))
            LogWrite(kLogError, L"タイムアウトのため中断しました: %s", commandLine.c_str());
        EndJobOrProcess(job, process.Get());
        // Gives the ended process up to 2 seconds to exit before its handles are closed.
        WaitForSingleObject(process.Get(), 2000);
    }
    thread.Reset();
    process.Reset();
    // Whatever the program started and left running ends with the job.
    EndJobOrProcess(job, nullptr);
    return finished;
}

} // namespace zv
