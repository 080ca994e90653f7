/*
 * Runs an external decoder program for each request and exchanges a small binary protocol with it
 * over two anonymous pipes. Generate finds the program, starts it suspended with the request in
 * its command line, puts it in a job with a memory limit, resumes it, and arms a one-shot wait
 * that ends it on time-out. Exchange then checks a hello record, answers the program's range reads
 * from the input source, logs its text lines and turns the final picture into the result.
 * ChildProcess owns the handles and the wait, and its destructor undoes them in order.
 */
#include "handlers/DecoderHandler.h"

#include "engine/Config.h"
#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/Log.h"
#include "engine/ProcessRunner.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"

#include <wincodec.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace zv {

namespace {

constexpr uint32_t kMinTimeoutMs = 2000;
constexpr uint32_t kMaxTimeoutMs = 120000;
constexpr uint32_t kDefaultTimeoutMs = 15000;
constexpr DWORD kPipeBufferBytes = 1048576;
// Each 'R' answer carries at most 8 MiB, whatever length the program asks for.
constexpr uint64_t kMaxReplyBytes = 8388608;
// Widths and heights above 8192 are refused, so a picture buffer holds at most 8192 x 8192 x 4 =
// 268435456 bytes.
constexpr uint32_t kMaxPictureSide = 8192;
// Reads and writes go in pieces of at most 1 GiB, so each count fits the DWORD that ReadFile and
// WriteFile take.
constexpr uint64_t kMaxPieceBytes = 1u << 30;
constexpr DWORD kExitWaitMs = 3000;
const wchar_t kDefaultSeek[] = L"12%, 30%, 50%, 70%";

const HRESULT kBrokenPipe = HRESULT_FROM_WIN32(ERROR_BROKEN_PIPE);

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

// "input" plus "." and the request's ASCII letters and digits, 12 characters at most with the dot.
std::wstring InputName(const std::wstring& ext)
{
    // Example: ".Tar.gz" gives ".Targz" (dots skipped, letters kept) and ".." gives ".bin"; the
    // loop stops once the name holds 12 units.
    std::wstring name = L".";
    for (wchar_t c : ext) {
        if (name.size() >= 12) break;
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) name += c;
    }
    return name.size() > 1 ? name : L".bin";
}

// The seek text goes into a quoted argument: only digits, blanks, "%", "," and "." pass.
std::wstring FilterSeek(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (out.size() >= 120) break;
        if ((c >= L'0' && c <= L'9') || c == L' ' || c == L'%' || c == L',' || c == L'.') out += c;
    }
    // Example: "10%; rm" keeps "10% " and is returned untrimmed; a text of nothing but blanks, or
    // with no allowed unit, falls back to the default list.
    return Trim(out).empty() ? std::wstring(kDefaultSeek) : out;
}

// A text of the protocol: a 16-bit length, then that many bytes of UTF-8.
bool ReadText(HANDLE pipe, std::wstring& text)
{
    uint8_t length[2];
    if (!ReadExact(pipe, length, 2)) return false;
    std::string bytes(Le16(length), '\0');
    if (!bytes.empty() && !ReadExact(pipe, bytes.data(), bytes.size())) return false;
    text = Utf8ToWide(bytes);
    return true;
}

} // namespace

bool ReadExact(HANDLE handle, void* buffer, uint64_t count)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (count != 0) {
        // A failed or empty read, as when the other end has closed, gives false with the buffer
        // partly filled.
        const DWORD piece = static_cast<DWORD>(std::min(count, kMaxPieceBytes));
        DWORD got = 0;
        if (!ReadFile(handle, p, piece, &got, nullptr) || got == 0) return false;
        p += got;
        count -= got;
    }
    return true;
}

bool WriteExact(HANDLE handle, const void* buffer, uint64_t count)
{
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (count != 0) {
        const DWORD piece = static_cast<DWORD>(std::min(count, kMaxPieceBytes));
        DWORD put = 0;
        if (!WriteFile(handle, p, piece, &put, nullptr) || put == 0) return false;
        p += put;
        count -= put;
    }
    return true;
}

ChildProcess::~ChildProcess()
{
    // Blocks until a callback that already runs has returned: it uses the job and process.
    if (wait) UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
    EndJobOrProcess(job, process.Get());
    // Ending is asynchronous: wait a moment so the program is really gone when the call returns.
    if (process) WaitForSingleObject(process.Get(), kExitWaitMs);
    // The handles close only after the wait is gone and the program has had time to end, so no
    // callback uses a closed handle.
    inputWrite.Reset();
    outputRead.Reset();
    thread.Reset();
    process.Reset();
}

void CALLBACK ChildProcess::OnTimeout(void* context, BOOLEAN fired)
{
    auto* child = static_cast<ChildProcess*>(context);
    // fired is false when the process handle signalled, meaning the program ended, and true when
    // timeoutMs passed first.
    if (!fired) {
        // The program ended first. A process it started and left in its job (where the
        // one-process limit does not hold) may keep the output pipe open, and with the watch
        // gone the exchange would wait for it for ever: the job's rest ends now.
        if (child->job) TerminateJobObject(child->job.Get(), 1);
        return;
    }
    // Set before the program is ended, so that Generate, which reads it after the exchange breaks,
    // sees the time-out.
    InterlockedExchange(&child->timedOut, 1);
    // Ending the program breaks the pipes, which wakes a read or write that is waiting.
    if (child->job)
        TerminateJobObject(child->job.Get(), 1);
    else
        TerminateProcess(child->process.Get(), 1);
}

bool DecoderHandler::IsAvailable() { return !FindExe().empty(); }

std::wstring DecoderHandler::FindExe() const
{
    std::wstring text = Trim(ExpandEnv(Config::Instance().GetString(section_, L"exe", programFile_)));
    if (text.empty()) text = programFile_;
    if ((text.size() > 2 && text[1] == L':') || text.compare(0, 2, L"\\\\") == 0)
        return FileExists(text) ? text : std::wstring();
    const std::wstring dir = ModuleDir();
    for (const std::wstring& candidate : {JoinPath(dir, text), JoinPath(JoinPath(dir, L"tools"), text)})
        if (FileExists(candidate)) return candidate;
    return std::wstring();
}

std::wstring DecoderHandler::BuildArguments(const ThumbRequest& request, uint64_t size) const
{
    Config& config = Config::Instance();
    int32_t minScore = config.GetInt(section_, L"mincontentscore", 6);
    if (minScore < 0) minScore = 0;
    const std::wstring seek = FilterSeek(config.GetString(section_, L"seek", kDefaultSeek));
    const std::wstring name = InputName(request.ext);

    wchar_t buffer[512];
    // Example: size 1000, ext ".png", cx 256 and the defaults give " --zentrove-pipe 1 --size 1000
    // --name input.png --max 256 --min-score 6 --seek "12%, 30%, 50%, 70%""; a longer text is cut
    // at 511 units and terminated on the next line.
    _snwprintf(buffer, 511, L" --zentrove-pipe 1 --size %llu --name input%s --max %u --min-score %d --seek \"%s\"",
               static_cast<unsigned long long>(size), name.c_str(), request.cx, minScore, seek.c_str());
    buffer[511] = L'\0';
    return buffer;
}

HRESULT DecoderHandler::Generate(const ThumbRequest& request, ThumbResult& result)
{
    InputSource* source = request.source;
    if (!source) return E_UNEXPECTED;
    const std::wstring exe = FindExe();
    const uint64_t size = source->Size();
    if (exe.empty() || size == 0) return E_FAIL;

    Config& config = Config::Instance();
    uint32_t timeoutMs = 0;
    const int32_t configured = config.GetInt(section_, L"timeoutms", static_cast<int32_t>(kDefaultTimeoutMs));
    // When LimitHandlerTimeout reports false, no program is started and the call reports a
    // time-out.
    if (!LimitHandlerTimeout(static_cast<uint32_t>(configured), kMinTimeoutMs, kMaxTimeoutMs,
                             request.deadline, GetTickCount64(), timeoutMs))
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);

    int32_t memoryMb = config.GetInt(section_, L"memorylimitmb", static_cast<int32_t>(defaultMemoryLimitMb_));
    memoryMb = std::clamp(memoryMb, 256, 8192);
    // In SIZE_T: 2048 MiB and more do not fit 32 bits.
    const SIZE_T memoryLimit = static_cast<SIZE_T>(memoryMb) * 1048576u;
    const std::wstring commandLine = L"\"" + exe + L"\"" + BuildArguments(request, size);
    const uint64_t start = GetTickCount64();

    ChildProcess child;
    PROCESS_INFORMATION pi{};
    {
        // The pipes are created inheritable; the parent's two ends are then made non-inheritable,
        // so only the program's ends pass to it.
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        UniqueHandle inputRead, outputWrite;
        if (!CreatePipe(inputRead.Put(), child.inputWrite.Put(), &sa, kPipeBufferBytes) ||
            !CreatePipe(child.outputRead.Put(), outputWrite.Put(), &sa, kPipeBufferBytes))
            return E_FAIL;
        SetHandleInformation(child.inputWrite.Get(), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(child.outputRead.Get(), HANDLE_FLAG_INHERIT, 0);
        UniqueHandle nul = OpenNulForChild();

        ChildStdHandles std;
        std.input = inputRead.Get();
        std.output = outputWrite.Get();
        // When NUL cannot be opened, the program's error output goes into the output pipe as well.
        std.error = nul ? nul.Get() : outputWrite.Get();
        if (!StartSuspendedProcess(exe, commandLine, std, pi)) {
            const DWORD err = GetLastError();
            if (LogEnabled(kLogError))
                LogWrite(kLogError, L"[%s] 起動できません (err=%lu): %s", id_, err, exe.c_str());
            return E_FAIL;
        }
        // The program's ends close here: only the program keeps them, so its end breaks the pipes.
    }
    child.process.Reset(pi.hProcess);
    child.thread.Reset(pi.hThread);

    // The program joins the job while still suspended, so none of its code runs outside the memory
    // limit. If assigning fails, the job is dropped and the program runs without one.
    child.job = CreateKillOnCloseJob(memoryLimit);
    if (child.job && !AssignProcessToJobObject(child.job.Get(), child.process.Get())) child.job.Reset();
    ResumeThread(child.thread.Get());
    // &child is passed as context; the wait runs once, and ChildProcess's destructor blocks until
    // any running callback has returned before child leaves scope.
    if (!RegisterWaitForSingleObject(&child.wait, child.process.Get(), ChildProcess::OnTimeout, &child,
                                     timeoutMs, WT_EXECUTEONLYONCE)) {
        child.wait = nullptr;
        if (LogEnabled(kLogError))
            LogWrite(kLogError, L"[%s] 時間切れの見張りを登録できません (err=%lu)", id_, GetLastError());
        EndJobOrProcess(child.job, child.process.Get());
        return E_FAIL;
    }

    std::wstring versionText;
    uint64_t bytesSent = 0;
    int32_t replies = 0;
    // Exchange has no time limit of its own; a hung program is broken off when the wait's callback
    // ends it.
    HRESULT hr = Exchange(child, request, result, versionText, bytesSent, replies);

    DWORD exitCode = STILL_ACTIVE;
    // exitCode stays STILL_ACTIVE when the program has not ended within 3 seconds.
    if (WaitForSingleObject(child.process.Get(), kExitWaitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(child.process.Get(), &exitCode);
    const bool timedOut = InterlockedCompareExchange(&child.timedOut, 0, 0) != 0;
    if (LogEnabled(kLogDebug))
        LogWrite(kLogDebug, L"[%s] %s / 渡した量 %.1f MB（%d 回）/ 終了コード %ld / %llu ms", id_,
                 versionText.empty() ? L"(版不明)" : versionText.c_str(),
                 static_cast<double>(bytesSent) / 1048576.0, replies, static_cast<long>(exitCode),
                 static_cast<unsigned long long>(GetTickCount64() - start));

    // Outcomes in order: success with a bitmap wins. Otherwise, without a time-out, exit code 2
    // means not supported and any other ending gives hr or E_FAIL. A time-out gives ERROR_TIMEOUT
    // whatever hr was.
    if (FAILED(hr)) result.Reset();
    if (SUCCEEDED(hr) && result.bitmap) return S_OK;
    result.alpha = kAlphaUnknown;
    if (!timedOut) {
        if (exitCode == 2) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (LogEnabled(kLogError))
        LogWrite(kLogError, L"[%s] 時間切れで止めました (%lu ms): %s", id_,
                 static_cast<unsigned long>(timeoutMs), request.name.c_str());
    return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
}

HRESULT DecoderHandler::Exchange(ChildProcess& child, const ThumbRequest& request, ThumbResult& result,
                                 std::wstring& versionText, uint64_t& bytesSent, int32_t& replies) const
{
    HANDLE in = child.outputRead.Get();
    HANDLE out = child.inputWrite.Get();

    uint8_t tag = 0;
    if (!ReadExact(in, &tag, 1)) return kBrokenPipe;
    uint8_t hello[6];
    // The hello is the tag 'H' and six bytes: a 32-bit protocol version, then the 16-bit length of
    // the text that follows.
    if (tag != 'H' || !ReadExact(in, hello, 6)) {
        if (LogEnabled(kLogError))
            LogWrite(kLogError, L"[%s] 部品の返事が想定と違います（古い版の部品かもしれません）", id_);
        return E_FAIL;
    }
    std::string helloText(Le16(hello + 4), '\0');
    if (!helloText.empty() && !ReadExact(in, helloText.data(), helloText.size())) return kBrokenPipe;
    versionText = Utf8ToWide(helloText);
    const uint32_t version = Le32(hello);
    if (version != 1) {
        if (LogEnabled(kLogError))
            LogWrite(kLogError, L"[%s] やり取りの版が違います（%lu）: %s", id_,
                     static_cast<unsigned long>(version), versionText.c_str());
        return E_FAIL;
    }

    InputSource* source = request.source;
    const uint64_t size = source->Size();
    std::vector<uint8_t> reply;
    for (;;) {
        // Each message starts with a one-byte tag; the loop ends only with the picture or an
        // error.
        if (!ReadExact(in, &tag, 1)) return kBrokenPipe;
        switch (tag) {
        case 'L': {
            std::wstring text;
            if (!ReadText(in, text)) return kBrokenPipe;
            if (LogEnabled(kLogDebug)) LogWrite(kLogDebug, L"[%s] %s", id_, text.c_str());
            break;
        }
        case 'R': {
            uint8_t fields[12];
            if (!ReadExact(in, fields, 12)) return kBrokenPipe;
            const uint64_t offset = Le64(fields);
            const uint32_t length = Le32(fields + 8);
            reply.clear();
            // Example: input size 100, offset 90, length 50 gives wanted 10; an offset of 100 or
            // more, or a length of 0, is answered with a count of 0 and no bytes.
            if (length != 0 && offset < size) {
                const uint64_t wanted = std::min<uint64_t>({length, kMaxReplyBytes, size - offset});
                source->ReadRange(offset, wanted, reply);
                // The count sent is the size reply ends up with, trimmed to wanted, so a short
                // read is answered with fewer bytes.
                if (reply.size() > wanted) reply.resize(static_cast<size_t>(wanted));
            }
            uint8_t count[4];
            const uint32_t n = static_cast<uint32_t>(reply.size());
            for (int i = 0; i < 4; ++i) count[i] = static_cast<uint8_t>(n >> (8 * i));
            if (!WriteExact(out, count, 4) || (n != 0 && !WriteExact(out, reply.data(), n)))
                return kBrokenPipe;
            ++replies;
            bytesSent += n;
            break;
        }
        case 'I': {
            uint8_t fields[12];
            if (!ReadExact(in, fields, 12)) return kBrokenPipe;
            const uint32_t width = Le32(fields);
            const uint32_t height = Le32(fields + 4);
            if (width < 1 || width > kMaxPictureSide || height < 1 || height > kMaxPictureSide)
                return E_FAIL;
            // Four bytes per pixel in BGRA order, with rows of width * 4 bytes and no padding
            // between them.
            const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
            std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
            if (!pixels) return E_OUTOFMEMORY;
            if (!ReadExact(in, pixels.get(), bytes)) return kBrokenPipe;
            // The picture ends the exchange, and WicPixelsToDib's result becomes the exchange's
            // result.
            return WicPixelsToDib(pixels.get(), width, height, width * 4, GUID_WICPixelFormat32bppBGRA,
                                  request.cx, result);
        }
        // An unknown tag ends the exchange, since the length of whatever follows it is unknown.
        default:
            if (LogEnabled(kLogError))
                LogWrite(kLogError, L"[%s] 知らない合図を受け取りました (0x%02X)", id_, static_cast<unsigned>(tag));
            return E_FAIL;
        }
    }
}

// The decoder and SVG handlers share this class and differ only in the constructor arguments
// shown.
HandlerPtr MakeDecoderHandler()
{
    return HandlerPtr(new DecoderHandler(L"decoder", L"handler:decoder", L"ZentroveDecoder.exe", 2048));
}

HandlerPtr MakeSvgHandler()
{
    return HandlerPtr(new DecoderHandler(L"svg", L"handler:svg", L"ZentroveSvg.exe", 1024));
}

} // namespace zv
