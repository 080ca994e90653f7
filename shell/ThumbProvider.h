// The COM object Explorer creates for one thumbnail: it takes a file path, a shell item or a
// stream once, and answers GetThumbnail by running the extension's handler chain.
#pragma once

#include <windows.h>
#include <propsys.h>
#include <shobjidl.h>
#include <thumbcache.h>

#include <memory>
#include <string>

namespace zv {

class InputSource;

class ThumbProvider final : public IInitializeWithFile,
                            public IInitializeWithItem,
                            public IInitializeWithStream,
                            public IThumbnailProvider {
public:
    // Called by the class factory, which has already refused aggregation.
    static HRESULT CreateInstance(REFIID riid, void** ppv) noexcept;

    IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    IFACEMETHODIMP_(ULONG) AddRef() override;
    IFACEMETHODIMP_(ULONG) Release() override;

    // IInitializeWithFile
    IFACEMETHODIMP Initialize(LPCWSTR pszFilePath, DWORD grfMode) override;
    // IInitializeWithItem
    IFACEMETHODIMP Initialize(IShellItem* psi, DWORD grfMode) override;
    // IInitializeWithStream
    IFACEMETHODIMP Initialize(IStream* pstream, DWORD grfMode) override;
    // IThumbnailProvider
    IFACEMETHODIMP GetThumbnail(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) override;

private:
    ThumbProvider() noexcept;
    ~ThumbProvider();
    ThumbProvider(const ThumbProvider&) = delete;
    ThumbProvider& operator=(const ThumbProvider&) = delete;

    HRESULT Generate(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha);

    volatile LONG refs_ = 1;
    std::unique_ptr<InputSource> source_;
    std::wstring name_;
};

} // namespace zv
