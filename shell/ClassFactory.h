// The class factory that COM gets from DllGetClassObject: one per call, nothing cached.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace zv {

class ClassFactory final : public IClassFactory {
public:
    // Returned with reference count 1 and one share of ModuleRefCount; null when out of memory.
    static ClassFactory* Create() noexcept;

    IFACEMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    IFACEMETHODIMP_(ULONG) AddRef() override;
    IFACEMETHODIMP_(ULONG) Release() override;
    IFACEMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    IFACEMETHODIMP LockServer(BOOL lock) override;

private:
    ClassFactory() noexcept;
    ~ClassFactory();
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    volatile LONG refs_ = 1;
};

} // namespace zv
