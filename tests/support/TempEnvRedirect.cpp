/*
 * Points TMP and TEMP at one folder for the object's life. The destructor restores each saved
 * value, or deletes a variable that was unset before.
 */
#include "support/TempEnvRedirect.h"

#include <windows.h>

namespace zvtest {

namespace {

bool GetVar(const wchar_t* name, std::wstring& value)
{
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return false;
    value.assign(n, L'\0');
    DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    // A result below n is the text length without the terminator. Otherwise the variable grew
    // between the calls, so the text is left empty but still counts as set.
    value.resize(got < n ? got : 0);
    return true;
}

} // namespace

TempEnvRedirect::TempEnvRedirect(const std::wstring& folder)
{
    hadTmp_ = GetVar(L"TMP", oldTmp_);
    hadTemp_ = GetVar(L"TEMP", oldTemp_);
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
}

TempEnvRedirect::~TempEnvRedirect()
{
    SetEnvironmentVariableW(L"TMP", hadTmp_ ? oldTmp_.c_str() : nullptr);
    SetEnvironmentVariableW(L"TEMP", hadTemp_ ? oldTemp_.c_str() : nullptr);
}

} // namespace zvtest
