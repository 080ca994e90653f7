/*
 * COM thumbnail provider: one instance is initialised once, from a path, a shell item or a stream,
 * then asked for a thumbnail. Every Initialize form ends in one InputSource plus a display name
 * kept in source_ and name_. GetThumbnail checks its arguments and hands off to Generate, which
 * applies the configured size and time limits and the extension choice, then runs HandlerRegistry.
 * Each instance holds a module share while alive, like ClassFactory.
 */
#include "shell/ThumbProvider.h"

#include "engine/Config.h"
#include "engine/HandlerRegistry.h"
#include "engine/Holders.h"
#include "engine/InputSource.h"
#include "engine/Log.h"
#include "engine/SignatureDetection.h"
#include "engine/StringUtil.h"
#include "engine/ThumbRequest.h"
#include "engine/ThumbResult.h"
#include "shell/lib/ModuleRefCount.h"

#include <algorithm>
#include <new>

namespace zv {

namespace {

const wchar_t kNamelessStream[] = L"(ストリーム入力)";

} // namespace

HRESULT ThumbProvider::CreateInstance(REFIID riid, void** ppv) noexcept
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* provider = new (std::nothrow) ThumbProvider();
    if (!provider) return E_OUTOFMEMORY;
    // The same creation pattern as DllGetClassObject: on success the caller holds the only
    // reference, and on failure the provider is deleted here.
    const HRESULT hr = provider->QueryInterface(riid, ppv);
    provider->Release();
    return hr;
}

ThumbProvider::ThumbProvider() noexcept
{
    ModuleAddRef();
}

ThumbProvider::~ThumbProvider()
{
    source_.reset();
    ModuleRelease();
}

IFACEMETHODIMP ThumbProvider::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered through the IInitializeWithFile base, so every IUnknown request gets
    // the same pointer.
    if (riid == IID_IUnknown || riid == __uuidof(IInitializeWithFile))
        *ppv = static_cast<IInitializeWithFile*>(this);
    else if (riid == __uuidof(IInitializeWithItem))
        *ppv = static_cast<IInitializeWithItem*>(this);
    else if (riid == __uuidof(IInitializeWithStream))
        *ppv = static_cast<IInitializeWithStream*>(this);
    else if (riid == __uuidof(IThumbnailProvider))
        *ppv = static_cast<IThumbnailProvider*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

IFACEMETHODIMP_(ULONG) ThumbProvider::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

IFACEMETHODIMP_(ULONG) ThumbProvider::Release()
{
    const LONG refs = InterlockedDecrement(&refs_);
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
}

IFACEMETHODIMP ThumbProvider::Initialize(LPCWSTR pszFilePath, DWORD)
{
    if (!pszFilePath || !*pszFilePath) return E_INVALIDARG;
    // Initialisation is allowed once. A second call through any Initialize form fails and keeps
    // the first source.
    if (source_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    try {
        std::wstring name = pszFilePath;
        std::unique_ptr<InputSource> source = InputSource::FromFile(name);
        if (!source) return E_OUTOFMEMORY;
        // The name and source are stored only after both exist, so a failure leaves the object
        // uninitialised.
        name_ = std::move(name);
        source_ = std::move(source);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

IFACEMETHODIMP ThumbProvider::Initialize(IShellItem* psi, DWORD grfMode)
{
    if (!psi) return E_INVALIDARG;
    CoTaskMemPtr<wchar_t> path;
    // Only items with a file-system path can be used. For any other item, GetDisplayName's failure
    // is returned as is.
    const HRESULT hr = psi->GetDisplayName(SIGDN_FILESYSPATH, path.Put());
    if (FAILED(hr)) return hr;
    return Initialize(static_cast<LPCWSTR>(path.Get()), grfMode);
}

IFACEMETHODIMP ThumbProvider::Initialize(IStream* pstream, DWORD)
{
    if (!pstream) return E_INVALIDARG;
    if (source_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    try {
        std::unique_ptr<InputSource> source = InputSource::FromStream(pstream);
        if (!source) return E_OUTOFMEMORY;
        std::wstring name;
        STATSTG stat = {};
        // The stream's name, when Stat gives one, supplies the extension that picks the handler
        // chain. The CoTaskMemPtr frees the name Stat allocated.
        if (SUCCEEDED(pstream->Stat(&stat, STATFLAG_DEFAULT)) && stat.pwcsName) {
            CoTaskMemPtr<wchar_t> statName(stat.pwcsName);
            name = statName.Get();
        }
        // A nameless stream gets a fixed placeholder. It has no extension, so Generate falls back
        // to signature detection.
        if (name.empty()) name = kNamelessStream;
        name_ = std::move(name);
        source_ = std::move(source);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

IFACEMETHODIMP ThumbProvider::GetThumbnail(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha)
{
    if (!phbmp || !pdwAlpha) return E_POINTER;
    *phbmp = nullptr;
    *pdwAlpha = WTSAT_UNKNOWN;
    // GetThumbnail before any successful Initialize is refused.
    if (!source_) return E_UNEXPECTED;
    if (cx == 0) return E_INVALIDARG;
    try {
        return Generate(cx, phbmp, pdwAlpha);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Everything after the argument checks; the out-parameters are written only on success, and
// the result record deletes its bitmap on every other path, exceptions included.
HRESULT ThumbProvider::Generate(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha)
{
    Config& config = Config::Instance();
    const uint64_t size = source_->Size();
    const uint64_t sizeLimit = config.MaxFileSizeBytes();
    // A limit of 0 means no size limit. Above a set limit, the file is skipped with E_FAIL before
    // any handler runs.
    if (sizeLimit != 0 && size > sizeLimit) {
        if (LogEnabled(kLogInfo))
            LogWrite(kLogInfo, L"サイズ上限を超えたので処理しません (%llu バイト): %s",
                     static_cast<unsigned long long>(size), name_.c_str());
        return E_FAIL;
    }

    ThumbRequest request;
    request.source = source_.get();
    request.name = name_;
    // The requested size is capped at MaxSize, with MaxSize counted as at least 1. For example, cx
    // 1024 with MaxSize 256 asks for 256, and a MaxSize of 0 asks for 1.
    request.cx = std::min<uint32_t>(cx, static_cast<uint32_t>(std::max<int32_t>(config.MaxSize(), 1)));
    // A negative timeout counts as 0, which puts the deadline at the current tick.
    request.deadline = GetTickCount64() + static_cast<uint64_t>(std::max<int32_t>(config.TimeoutMs(), 0));
    request.ext = ExtensionLower(request.name);
    // A misleading or missing extension: let the content decide. A chained one is trusted,
    // so ordinary files cost no signature read.
    if (request.ext.empty() || config.HandlersForExtension(request.ext).empty()) {
        std::wstring detected = DetectFormatBySignature(source_.get());
        if (!detected.empty()) request.ext = std::move(detected);
    }
    if (LogEnabled(kLogDebug))
        LogWrite(kLogDebug, L"GetThumbnail cx=%u ext=%s size=%llu %s", cx, request.ext.c_str(),
                 static_cast<unsigned long long>(size), name_.c_str());

    ThumbResult result;
    // Passing null for the handler id means the shell path does not record which handler produced
    // the result.
    const HRESULT hr = HandlerRegistry::Instance().Generate(request, result, nullptr);
    if (FAILED(hr)) return hr;
    // A successful chain that produced no bitmap is still a failure for the shell.
    if (!result.bitmap) return E_FAIL;
    *pdwAlpha = static_cast<WTS_ALPHATYPE>(result.alpha);
    *phbmp = result.Detach();
    return S_OK;
}

} // namespace zv
