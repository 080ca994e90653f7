// Points HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE of this process at two fresh scratch keys until
// scope end, so registration tests never write the prefix's real roots. The scratch keys live
// under the prefix's HKCU\Software\ZentroveTests and are deleted afterwards.
#pragma once

#include <windows.h>

#include <string>

namespace zvtest {

class RegistryRedirect {
public:
    RegistryRedirect();
    ~RegistryRedirect();
    RegistryRedirect(const RegistryRedirect&) = delete;
    RegistryRedirect& operator=(const RegistryRedirect&) = delete;

    bool ok() const { return ok_; }

private:
    std::wstring base_;
    HKEY user_ = nullptr;
    HKEY machine_ = nullptr;
    bool ok_ = false;
};

// Reads through the redirected roots; type receives the value's type (REG_NONE when missing).
std::wstring ReadValue(HKEY root, const std::wstring& subkey, const wchar_t* name,
                       DWORD* type = nullptr);
bool KeyExists(HKEY root, const std::wstring& subkey);
bool ValueExists(HKEY root, const std::wstring& subkey, const wchar_t* name);

} // namespace zvtest
