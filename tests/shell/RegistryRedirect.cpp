/*
 * Builds a scratch key under the real HKEY_CURRENT_USER, named by a fresh GUID, with user and
 * machine subkeys. It then redirects this process's HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE to
 * those subkeys, and ok_ is true only when both overrides succeed. The destructor undoes the
 * redirection before it closes the handles and deletes the tree. The free readers open keys with
 * KEY_WOW64_64KEY and report absence as an empty string or REG_NONE. ValueExists relies on the
 * type that ReadValue returns.
 */
#include "RegistryRedirect.h"

#include <objbase.h>

namespace zvtest {

RegistryRedirect::RegistryRedirect()
{
    GUID guid = {};
    wchar_t text[64] = {};
    // Any early return leaves ok_ false, and possibly an empty base_ or null handles; the
    // destructor checks for each of these partial states.
    if (FAILED(CoCreateGuid(&guid)) || StringFromGUID2(guid, text, 64) <= 0) return;
    base_ = std::wstring(L"Software\\ZentroveTests\\") + text;
    // Both subkeys are created while HKEY_CURRENT_USER still means the real hive, so the overrides
    // below point at keys outside the redirected roots.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\user").c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &user_, nullptr) != ERROR_SUCCESS)
        return;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (base_ + L"\\machine").c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &machine_, nullptr) != ERROR_SUCCESS)
        return;
    ok_ = RegOverridePredefKey(HKEY_CURRENT_USER, user_) == ERROR_SUCCESS &&
          RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_) == ERROR_SUCCESS;
}

RegistryRedirect::~RegistryRedirect()
{
    // The overrides are cleared first so that RegDeleteTreeW resolves HKEY_CURRENT_USER to the
    // real hive, where base_ was created.
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (user_) RegCloseKey(user_);
    if (machine_) RegCloseKey(machine_);
    if (!base_.empty()) RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
}

std::wstring ReadValue(HKEY root, const std::wstring& subkey, const wchar_t* name, DWORD* type)
{
    if (type) *type = REG_NONE;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key)
        != ERROR_SUCCESS)
        return {};
    wchar_t buffer[2048] = {};
    // One wchar_t is held back so that the zeroed buffer keeps a terminator even when the stored
    // data fills every byte offered.
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    DWORD valueType = REG_NONE;
    const LONG err = RegQueryValueExW(key, name, nullptr, &valueType,
                                      reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (err != ERROR_SUCCESS) return {};
    if (type) *type = valueType;
    return buffer;
}

bool KeyExists(HKEY root, const std::wstring& subkey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool ValueExists(HKEY root, const std::wstring& subkey, const wchar_t* name)
{
    DWORD type = REG_NONE;
    ReadValue(root, subkey, name, &type);
    return type != REG_NONE;
}

} // namespace zvtest
