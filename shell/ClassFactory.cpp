/*
 * COM class factory for the thumbnail provider. Each instance holds one share of the module
 * reference count for its whole life, and so does each LockServer(TRUE), which DllCanUnloadNow
 * reads. CreateInstance rejects aggregation and passes the interface request on to
 * ThumbProvider::CreateInstance.
 */
#include "shell/ClassFactory.h"

#include "shell/ThumbProvider.h"
#include "shell/lib/ModuleRefCount.h"

#include <new>

namespace zv {

ClassFactory* ClassFactory::Create() noexcept
{
    // Out of memory gives null instead of throwing, which DllGetClassObject turns into
    // E_OUTOFMEMORY.
    return new (std::nothrow) ClassFactory();
}

ClassFactory::ClassFactory() noexcept
{
    ModuleAddRef();
}

ClassFactory::~ClassFactory()
{
    ModuleRelease();
}

IFACEMETHODIMP ClassFactory::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

IFACEMETHODIMP_(ULONG) ClassFactory::AddRef()
{
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
}

IFACEMETHODIMP_(ULONG) ClassFactory::Release()
{
    const LONG refs = InterlockedDecrement(&refs_);
    // At zero the factory deletes itself, and its destructor gives back its module share.
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
}

IFACEMETHODIMP ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    // Aggregation is not supported, so any outer unknown is refused.
    if (outer) return CLASS_E_NOAGGREGATION;
    return ThumbProvider::CreateInstance(riid, ppv);
}

IFACEMETHODIMP ClassFactory::LockServer(BOOL lock)
{
    // Each lock counts like a live object, keeping the library loaded until the matching unlock.
    if (lock)
        ModuleAddRef();
    else
        ModuleRelease();
    return S_OK;
}

} // namespace zv
