// Kestrum: runs one thumbnail request through the engine from a console, the way the provider
// does but without COM registration, and reports what happened.
#include "engine/Config.h"
#include "engine/HandlerRegistry.h"
#include "engine/Holders.h"
#include "engine/IThumbHandler.h"
#include "engine/Imaging.h"
#include "engine/InputSource.h"
#include "engine/SignatureDetection.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"

#include <windows.h>
#include <objbase.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <wincodec.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using zv::ComPtr;

// Every line goes to standard output as UTF-8; the console code page is left alone.
void PrintLine(const wchar_t* format, ...)
{
    wchar_t buffer[2048];
    va_list args;
    va_start(args, format);
    // Microsoft semantics (%s is wide); no terminator is written on truncation.
    _vsnwprintf(buffer, 2047, format, args);
    va_end(args);
    // This line puts the terminator in the buffer's final slot, since the formatting call may
    // leave the string unterminated when the text is long.
    buffer[2047] = L'\0';
    // Writing UTF-8 bytes directly keeps the output the same whatever the console code page is.
    // Flushing each line lets a parent process reading the pipe see every line, even if a handler
    // later ends the tool.
    const std::string utf8 = zv::WideToUtf8(buffer);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// CoUninitialize is balanced only when CoInitializeEx succeeded, which includes S_FALSE for an
// apartment that was already initialized. A failed call, such as a mode change, must not be
// undone.
class ComScope {
public:
    explicit ComScope(HRESULT hr) : hr_(hr) {}
    ~ComScope()
    {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT hr_;
};

// A read-only stream in front of a file's stream: it can hide the name, as Explorer's worst
// inputs do, and slow every read down, to show the time-out paths.
class TestStream final : public IStream {
public:
    // The wrapper takes its own reference on the inner stream and drops it in the destructor. It
    // starts with one reference, which its creator owns.
    TestStream(IStream* inner, bool hideName, DWORD slowMs) : inner_(inner), hideName_(hideName), slowMs_(slowMs)
    {
        inner_->AddRef();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = static_cast<ULONG>(InterlockedDecrement(&refs_));
        if (left == 0) delete this;
        return left;
    }

    // Every read waits first: with slowMs 200, a handler making ten reads spends 2 s longer.
    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override
    {
        if (slowMs_ != 0) Sleep(slowMs_);
        return inner_->Read(buffer, size, read);
    }
    // Write and SetSize are refused, which keeps the stream read-only.
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override
    {
        return inner_->Seek(move, origin, position);
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override
    {
        return inner_->CopyTo(target, size, read, written);
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    // When the name is hidden, STATFLAG_NONAME is forced so the inner stream returns no name
    // whatever the caller asked for. Otherwise the caller's flags pass through unchanged.
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override
    {
        return inner_->Stat(stat, hideName_ ? static_cast<DWORD>(STATFLAG_NONAME) : flags);
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    // The destructor is private, so the object can be destroyed only through Release reaching
    // zero.
    ~TestStream() { inner_->Release(); }

    volatile LONG refs_ = 1;
    IStream* inner_;
    bool hideName_;
    DWORD slowMs_;
};

// Joining {"a","b"} with " -> " gives "a -> b", and an empty list gives an empty string.
std::wstring Join(const std::vector<std::wstring>& parts, const wchar_t* separator)
{
    std::wstring text;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) text += separator;
        text += parts[i];
    }
    return text;
}

// The snapshot lists every thread on the system, so the loop counts only those owned by this
// process. It returns -1 when no snapshot can be taken.
int ThreadCount()
{
    zv::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot) return -1;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
    }
    return count;
}

// Returns the working set in MiB, or -1.0 when the query fails.
double WorkingSetMb()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return -1.0;
    return static_cast<double>(counters.WorkingSetSize) / 1048576.0;
}

// Accepts only 32-bit DIB sections. Height is taken as an absolute value, and stride times height
// must fit in a UINT because the buffer size is passed as one: 256 rows of 1024 bytes give 262144.
HRESULT SavePng(HBITMAP bitmap, const std::wstring& path)
{
    BITMAP bm = {};
    if (GetObjectW(bitmap, sizeof(bm), &bm) == 0 || bm.bmBitsPixel != 32 || !bm.bmBits) return E_FAIL;
    const UINT width = static_cast<UINT>(bm.bmWidth);
    const UINT height = static_cast<UINT>(bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight);
    const UINT stride = static_cast<UINT>(bm.bmWidthBytes);
    if (static_cast<uint64_t>(stride) * height > UINT_MAX) return E_FAIL;

    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = zv::CreateWicFactory(factory.Put());
    if (FAILED(hr)) return hr;
    ComPtr<IWICBitmap> source;
    hr = factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA, stride, stride * height,
                                         static_cast<BYTE*>(bm.bmBits), source.Put());
    if (FAILED(hr)) return hr;
    ComPtr<IWICStream> stream;
    hr = factory->CreateStream(stream.Put());
    if (FAILED(hr)) return hr;
    // The file is opened for writing, so an existing PNG at that path is overwritten.
    hr = stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE);
    if (FAILED(hr)) return hr;
    ComPtr<IWICBitmapEncoder> encoder;
    hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put());
    if (FAILED(hr)) return hr;
    hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
    if (FAILED(hr)) return hr;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> properties;
    hr = encoder->CreateNewFrame(frame.Put(), properties.Put());
    if (FAILED(hr)) return hr;
    hr = frame->Initialize(properties.Get());
    if (FAILED(hr)) return hr;
    hr = frame->SetSize(width, height);
    if (FAILED(hr)) return hr;
    // The encoder may answer with another format; it converts on WriteSource.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    frame->SetPixelFormat(&format);
    hr = frame->WriteSource(source.Get(), nullptr);
    if (FAILED(hr)) return hr;
    // The frame must be committed before the encoder, which finishes the file.
    hr = frame->Commit();
    if (FAILED(hr)) return hr;
    return encoder->Commit();
}

// 0 thumbnail made (whatever became of the PNG), 1 none, 2 input or handler-id error.
int RunTest(const std::wstring& file, uint32_t size, const std::wstring& outPng, const std::wstring& handlerId,
            bool stream, bool named, uint32_t slowMs)
{
    // A missing file counts as an input error and returns 2, before any stream or handler is
    // touched.
    if (!zv::FileExists(file)) {
        PrintLine(L"ファイルがありません: %s", file.c_str());
        return 2;
    }

    ComPtr<IStream> fileStream;
    std::unique_ptr<zv::InputSource> source;
    if (!stream) {
        source = zv::InputSource::FromFile(file);
    } else {
        // DENY_NONE lets the file stay open elsewhere. A success without a stream is turned into
        // E_FAIL, so nothing below sees a null stream.
        HRESULT hr = SHCreateStreamOnFileEx(file.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, FILE_ATTRIBUTE_NORMAL,
                                            FALSE, nullptr, fileStream.Put());
        if (SUCCEEDED(hr) && !fileStream) hr = E_FAIL;
        if (FAILED(hr)) {
            PrintLine(L"ストリームを作れません hr=0x%08lX", static_cast<unsigned long>(hr));
            return 2;
        }
        // The wrapper is added only for a slow or nameless run. It holds its own reference on the
        // file stream, so the file stream survives being replaced here.
        if (slowMs != 0 || !named) {
            TestStream* wrapper = new (std::nothrow) TestStream(fileStream.Get(), !named, slowMs);
            if (!wrapper) {
                PrintLine(L"ストリームを作れません hr=0x%08lX", static_cast<unsigned long>(E_OUTOFMEMORY));
                return 2;
            }
            fileStream.Attach(wrapper);
        }
        source = zv::InputSource::FromStream(fileStream.Get());
    }

    zv::Config& config = zv::Config::Instance();
    zv::ThumbRequest request;
    request.source = source.get();
    request.name = file;
    request.cx = size;
    // The deadline comes from the INI's time limit and is counted from before the handlers run.
    request.deadline = GetTickCount64() + static_cast<uint64_t>(config.TimeoutMs());

    if (!stream) {
        request.ext = zv::ExtensionLower(file);
    } else {
        // A nameless stream has no extension. Signature detection runs when the extension is empty
        // or has no chain in the INI, and replaces it only when detection finds something.
        request.ext = named ? zv::ExtensionLower(file) : std::wstring();
        if (request.ext.empty() || config.HandlersForExtension(request.ext).empty()) {
            std::wstring detected = zv::DetectFormatBySignature(source.get());
            if (!detected.empty()) request.ext = detected;
        }
        PrintLine(L"入力方法  : IStream（シェルと同じ経路。名前%s）", named ? L"あり" : L"なし");
        // Path() is empty for a nameless stream, which is what the report line below shows.
        const std::wstring& origin = source->Path();
        PrintLine(L"元の場所  : %s", origin.empty() ? L"分からない（中身だけで処理）" : origin.c_str());
        PrintLine(L"推定拡張子: %s", request.ext.empty() ? L"(判定できず)" : request.ext.c_str());
    }

    PrintLine(L"対象      : %s", file.c_str());
    PrintLine(L"拡張子    : %s  (%llu バイト)", request.ext.c_str(), static_cast<unsigned long long>(source->Size()));
    PrintLine(L"要求サイズ: %u px", request.cx);

    zv::ThumbResult result;
    std::wstring usedId;
    const ULONGLONG t0 = GetTickCount64();
    HRESULT hr;
    // --handler calls the one handler directly, with no chain and no fallback.
    if (!handlerId.empty()) {
        zv::IThumbHandler* handler = zv::HandlerRegistry::Instance().Find(handlerId);
        if (!handler) {
            PrintLine(L"ハンドラ '%s' が見つかりません", handlerId.c_str());
            return 2;
        }
        PrintLine(L"ハンドラ  : %s (指定)", handlerId.c_str());
        // Called without the chain, so nothing else would stop a throwing handler from ending
        // the tool with an exit code that means something else.
        try {
            hr = handler->Generate(request, result);
        } catch (...) {
            // Reset drops any partial result, so the failure check below sees no bitmap.
            result.Reset();
            hr = E_UNEXPECTED;
        }
        usedId = handlerId;
    } else {
        // The chain comes from the INI for this extension, and the registry reports the id of the
        // handler that made the picture.
        const std::vector<std::wstring> chain = config.HandlersForExtension(request.ext);
        PrintLine(L"試行順    : %s", chain.empty() ? L"(INI に割り当てなし)" : Join(chain, L" -> ").c_str());
        hr = zv::HandlerRegistry::Instance().Generate(request, result, &usedId);
    }
    const unsigned long long ms = GetTickCount64() - t0;

    BITMAP bm = {};
    // A success code that returns no bitmap also counts as failure and gives exit 1; the hr
    // printed is then a success code.
    if (FAILED(hr) || !result.bitmap) {
        PrintLine(L"結果      : 失敗 hr=0x%08lX (%llu ms)", static_cast<unsigned long>(hr), ms);
        return 1;
    }
    // Height is shown as an absolute value, and an alpha of 2 prints as ARGB while anything else
    // prints as RGB.
    GetObjectW(result.bitmap, sizeof(bm), &bm);
    PrintLine(L"結果      : 成功 %ldx%ld alpha=%s (%llu ms) [%s]", static_cast<long>(bm.bmWidth),
              static_cast<long>(bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight), result.alpha == 2 ? L"ARGB" : L"RGB",
              ms, usedId.c_str());

    // A failed save is reported but still returns 0, since a thumbnail was made.
    if (!outPng.empty()) {
        const HRESULT saved = SavePng(result.bitmap, outPng);
        if (SUCCEEDED(saved))
            PrintLine(L"保存      : %s", outPng.c_str());
        else
            PrintLine(L"保存に失敗 hr=0x%08lX", static_cast<unsigned long>(saved));
    }
    return 0;
}

void PrintUsage()
{
    PrintLine(L"");
    PrintLine(L"  Kestrum.exe <ファイル> [サイズ] [出力PNG]");
    PrintLine(L"  Kestrum.exe --list");
    PrintLine(L"  Kestrum.exe --handler <ID> <ファイル> [サイズ] [出力PNG]");
    PrintLine(L"");
    PrintLine(L"  --stream を付けると、エクスプローラーと同じ «IStream だけ渡される»");
    PrintLine(L"  経路で試せます（形式は中身のシグネチャから判定されます）。");
    PrintLine(L"  --stream は名前を教えない最悪の場合、--stream-named は名前を教える場合です。");
}

void PrintList()
{
    zv::HandlerRegistry& registry = zv::HandlerRegistry::Instance();
    PrintLine(L"登録ハンドラ:");
    for (const std::wstring& id : registry.Names()) {
        zv::IThumbHandler* handler = registry.Find(id);
        // Each registered id is shown with whether its handler reports itself available.
        PrintLine(L"  %-10s %s", id.c_str(), handler && handler->IsAvailable() ? L"利用可" : L"利用不可");
    }
    PrintLine(L"");
    zv::Config& config = zv::Config::Instance();
    const std::vector<std::wstring> extensions = config.ListExtensions();
    PrintLine(L"割り当て済み拡張子 (%u 件):", static_cast<unsigned>(extensions.size()));
    for (const std::wstring& ext : extensions)
        PrintLine(L"  %-6s -> %s", ext.c_str(), Join(config.HandlersForExtension(ext), L", ").c_str());
}

// Options are matched case-insensitively.
bool Is(const std::wstring& arg, const wchar_t* option) { return zv::EqualsNoCase(arg, option); }

} // namespace

// The parameters are ignored, and the command line is parsed again from GetCommandLineW. Exit
// codes are 0 for help and list, 3 for argument errors, and otherwise RunTest's 0, 1 or 2, or 1 if
// any repeated run failed.
int wmain(int, wchar_t**)
{
    // COM is initialized as a single-threaded apartment for the whole run; ComScope balances it
    // when wmain returns.
    ComScope com(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));

    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 3;
    std::vector<std::wstring> args;
    // Entry 0 is the program itself.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    LocalFree(argv);

    PrintLine(L"Zentrove テストツール");
    PrintLine(L"INI       : %s", zv::Config::Instance().Path().c_str());

    if (args.empty() || Is(args[0], L"--help") || Is(args[0], L"-h")) {
        PrintUsage();
        return 0;
    }
    if (Is(args[0], L"--list")) {
        PrintList();
        return 0;
    }

    bool stream = false;
    bool named = false;
    uint32_t slowMs = 0;
    int repeat = 1;
    // Recognized options are removed wherever they stand, so the positional arguments close up
    // behind them. The later of --stream and --stream-named wins. --slow and --repeat take the
    // next entry, and without one they are left as positional arguments. For example, "--stream
    // a.avi 64" leaves {a.avi, 64}.
    for (size_t i = 0; i < args.size();) {
        if (Is(args[i], L"--stream")) {
            stream = true;
            named = false;
            args.erase(args.begin() + i);
        } else if (Is(args[i], L"--stream-named")) {
            stream = true;
            named = true;
            args.erase(args.begin() + i);
        } else if (Is(args[i], L"--slow") && i + 1 < args.size()) {
            const int value = _wtoi(args[i + 1].c_str());
            // A negative or non-numeric value means no delay.
            slowMs = value > 0 ? static_cast<uint32_t>(value) : 0;
            args.erase(args.begin() + i, args.begin() + i + 2);
        } else if (Is(args[i], L"--repeat") && i + 1 < args.size()) {
            const int value = _wtoi(args[i + 1].c_str());
            // Any value below 2 means a single run.
            repeat = value < 2 ? 1 : value;
            args.erase(args.begin() + i, args.begin() + i + 2);
        } else {
            ++i;
        }
    }
    if (args.empty()) {
        PrintLine(L"引数が足りません");
        return 3;
    }

    std::wstring handlerId;
    size_t first = 0;
    // --handler is recognized only as the first argument left after the options, and it needs both
    // an id and a file after it.
    if (Is(args[0], L"--handler")) {
        if (args.size() < 3) {
            PrintLine(L"引数が足りません");
            return 3;
        }
        handlerId = args[1];
        first = 2;
    }
    const std::wstring file = args[first];
    uint32_t size = 256;
    if (first + 1 < args.size()) {
        const int value = _wtoi(args[first + 1].c_str());
        // A size below 16, or one that cannot be parsed, keeps 256: "8" gives 256.
        if (value >= 16) size = static_cast<uint32_t>(value);
    }
    const std::wstring outPng = first + 2 < args.size() ? args[first + 2] : std::wstring();

    // A single run returns RunTest's code unchanged.
    if (repeat < 2) return RunTest(file, size, outPng, handlerId, stream, named, slowMs);

    // Thread count and memory are printed before and after every run, so growth across repeats
    // shows up. Any nonzero run, an input error included, counts as a failure.
    PrintLine(L"スレッド数: %d / メモリ: %.1f MB（開始時）", ThreadCount(), WorkingSetMb());
    int failed = 0;
    for (int k = 1; k <= repeat; ++k) {
        PrintLine(L"---- %d / %d 回目 ----", k, repeat);
        if (RunTest(file, size, outPng, handlerId, stream, named, slowMs) != 0) ++failed;
        PrintLine(L"スレッド数: %d / メモリ: %.1f MB", ThreadCount(), WorkingSetMb());
    }
    PrintLine(L"失敗 %d / %d 回", failed, repeat);
    return failed != 0 ? 1 : 0;
}
