// RAII holders for the platform resources the engine touches: COM pointers, kernel handles,
// registry keys, GDI objects, find handles, CoTaskMem blocks, critical sections and temporary
// files. One small class per resource kind, so every early return releases what it holds.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>
#include <utility>

namespace zv {

// COM pointer: copying adds a reference, moving takes it over.
template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference on p (does not adopt the caller's); use Attach to adopt.
    explicit ComPtr(T* p) noexcept : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr& other) noexcept : p_(other.p_) { if (p_) p_->AddRef(); }
    ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other) noexcept
    {
        if (this != &other) {
            T* old = p_;
            p_ = other.p_;
            if (p_) p_->AddRef();
            if (old) old->Release();
        }
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other) {
            Reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept { Reset(); return *this; }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // For out-parameters: releases what was held first, so reuse never leaks.
    T** Put() noexcept { Reset(); return &p_; }
    void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

    // Holds p with a new reference (nullptr releases).
    void Reset(T* p = nullptr) noexcept
    {
        if (p) p->AddRef();
        T* old = p_;
        p_ = p;
        if (old) old->Release();
    }
    // Adopts a reference the caller already owns.
    void Attach(T* p) noexcept
    {
        T* old = p_;
        p_ = p;
        if (old) old->Release();
    }
    // Gives up ownership without releasing.
    T* Detach() noexcept { T* p = p_; p_ = nullptr; return p; }

    // Hands an extra reference to an out-parameter.
    HRESULT CopyTo(T** out) const noexcept
    {
        if (!out) return E_POINTER;
        *out = p_;
        if (p_) p_->AddRef();
        return S_OK;
    }

    template <class U>
    HRESULT As(ComPtr<U>& out) const noexcept
    {
        return As(__uuidof(U), out);
    }
    template <class U>
    HRESULT As(REFIID iid, ComPtr<U>& out) const noexcept
    {
        if (!p_) { out.Reset(); return E_POINTER; }
        return p_->QueryInterface(iid, reinterpret_cast<void**>(out.Put()));
    }

private:
    T* p_ = nullptr;
};

// One owner of a plain handle value; Traits gives the empty value, validity and the close call.
// Closing keeps GetLastError intact, so cleanup on an error path never hides the error.
template <class H, class Traits>
class UniqueResource {
public:
    UniqueResource() noexcept = default;
    explicit UniqueResource(H h) noexcept : h_(h) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : h_(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept
    {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ~UniqueResource() { Reset(); }

    H Get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return Traits::IsValid(h_); }

    // For out-parameters: closes what was held first.
    H* Put() noexcept { Reset(); return &h_; }

    void Reset(H h = Traits::Empty()) noexcept
    {
        H old = h_;
        h_ = h;
        if (Traits::IsValid(old) && old != h) {
            DWORD err = GetLastError();
            Traits::Close(old);
            SetLastError(err);
        }
    }
    // Gives up ownership without closing.
    H Release() noexcept { H h = h_; h_ = Traits::Empty(); return h; }
    H Detach() noexcept { return Release(); }

private:
    H h_ = Traits::Empty();
};

struct KernelHandleTraits {
    static HANDLE Empty() noexcept { return nullptr; }
    // CreateFile reports failure as INVALID_HANDLE_VALUE, most others as null.
    static bool IsValid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { CloseHandle(h); }
};

struct FindHandleTraits {
    static HANDLE Empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { FindClose(h); }
};

struct RegKeyTraits {
    static HKEY Empty() noexcept { return nullptr; }
    static bool IsValid(HKEY h) noexcept { return h != nullptr; }
    static void Close(HKEY h) noexcept { RegCloseKey(h); }
};

template <class T>
struct GdiObjectTraits {
    static T Empty() noexcept { return nullptr; }
    static bool IsValid(T h) noexcept { return h != nullptr; }
    static void Close(T h) noexcept { DeleteObject(reinterpret_cast<HGDIOBJ>(h)); }
};

// A memory device context (CreateCompatibleDC).
struct MemoryDcTraits {
    static HDC Empty() noexcept { return nullptr; }
    static bool IsValid(HDC h) noexcept { return h != nullptr; }
    static void Close(HDC h) noexcept { DeleteDC(h); }
};

struct EnhMetaFileTraits {
    static HENHMETAFILE Empty() noexcept { return nullptr; }
    static bool IsValid(HENHMETAFILE h) noexcept { return h != nullptr; }
    static void Close(HENHMETAFILE h) noexcept { DeleteEnhMetaFile(h); }
};

using UniqueHandle = UniqueResource<HANDLE, KernelHandleTraits>;
using UniqueFindHandle = UniqueResource<HANDLE, FindHandleTraits>;
using UniqueRegKey = UniqueResource<HKEY, RegKeyTraits>;
template <class T>
using UniqueGdiObject = UniqueResource<T, GdiObjectTraits<T>>;
using UniqueBitmap = UniqueGdiObject<HBITMAP>;
using UniqueMemoryDc = UniqueResource<HDC, MemoryDcTraits>;
using UniqueEnhMetaFile = UniqueResource<HENHMETAFILE, EnhMetaFileTraits>;

// Keeps an object selected into a device context until scope exit, then selects back what was
// there before (so the object can be deleted afterwards).
class ScopedSelect {
public:
    ScopedSelect(HDC dc, HGDIOBJ object) noexcept : dc_(dc), old_(SelectObject(dc, object)) {}
    ~ScopedSelect() { if (old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_); }
    ScopedSelect(const ScopedSelect&) = delete;
    ScopedSelect& operator=(const ScopedSelect&) = delete;
    bool Selected() const noexcept { return old_ && old_ != HGDI_ERROR; }

private:
    HDC dc_;
    HGDIOBJ old_;
};

// Memory the platform hands out with CoTaskMemAlloc (shell paths, stream names, ...).
template <class T>
class CoTaskMemPtr {
public:
    CoTaskMemPtr() noexcept = default;
    explicit CoTaskMemPtr(T* p) noexcept : p_(p) {}
    CoTaskMemPtr(const CoTaskMemPtr&) = delete;
    CoTaskMemPtr& operator=(const CoTaskMemPtr&) = delete;
    CoTaskMemPtr(CoTaskMemPtr&& other) noexcept : p_(other.Release()) {}
    CoTaskMemPtr& operator=(CoTaskMemPtr&& other) noexcept
    {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ~CoTaskMemPtr() { Reset(); }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    T** Put() noexcept { Reset(); return &p_; }
    void Reset(T* p = nullptr) noexcept
    {
        T* old = p_;
        p_ = p;
        if (old && old != p) CoTaskMemFree(old);
    }
    T* Release() noexcept { T* p = p_; p_ = nullptr; return p; }
    T* Detach() noexcept { return Release(); }

private:
    T* p_ = nullptr;
};

// A critical section; recursive by nature, so a thread holding it may enter it again.
class CriticalSection {
public:
    CriticalSection() noexcept { InitializeCriticalSection(&cs_); }
    ~CriticalSection() { DeleteCriticalSection(&cs_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Enter() noexcept { EnterCriticalSection(&cs_); }
    void Leave() noexcept { LeaveCriticalSection(&cs_); }
    CRITICAL_SECTION* Native() noexcept { return &cs_; }

private:
    CRITICAL_SECTION cs_;
};

class ScopedLock {
public:
    explicit ScopedLock(CriticalSection& cs) noexcept : cs_(cs) { cs_.Enter(); }
    ~ScopedLock() { cs_.Leave(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection& cs_;
};

// Owns one temporary file path and deletes that file at scope exit, on every return path.
class TempFile {
public:
    TempFile() = default;
    explicit TempFile(std::wstring path) : path_(std::move(path)) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFile& operator=(TempFile&& other) noexcept
    {
        if (this != &other) {
            Delete();
            path_ = std::move(other.path_);
            other.path_.clear();
        }
        return *this;
    }
    ~TempFile() { Delete(); }

    const std::wstring& Path() const noexcept { return path_; }
    // Keeps the file: the caller takes over the path.
    std::wstring Release() noexcept
    {
        std::wstring p = std::move(path_);
        path_.clear();
        return p;
    }

private:
    void Delete() noexcept
    {
        if (path_.empty()) return;
        DWORD err = GetLastError();
        DeleteFileW(path_.c_str());
        SetLastError(err);
        path_.clear();
    }

    std::wstring path_;
};

} // namespace zv
