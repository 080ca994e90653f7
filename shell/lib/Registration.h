// Registry entries of the thumbnail provider: the class registration and the binding of file
// extensions to it, per user (HKCU) or per machine (HKLM), with a backup of every handler that a
// binding replaces so that unbinding restores it. Also answers which handler an extension has.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zv {

// Which thumbnail handler an extension has now.
struct HandlerInfo {
    std::wstring clsid;      // as stored; empty when none was found
    std::wstring name;       // display name of that class; may be empty
    bool isOurs = false;
    bool inMachine = false;  // found under HKEY_LOCAL_MACHINE
};

// Class registration plus the extensions of the configuration beside the library.
HRESULT RegisterServer(bool machine);
// Unbinds every extension (restoring what was there before) and removes the class; always S_OK.
HRESULT UnregisterServer(bool machine);

// "{109A615E-22C9-41D2-90D8-D3D3856B947D}": braces, upper case.
std::wstring ClsidString();

HRESULT RegisterClsid(bool machine, const std::wstring& path);
void UnregisterClsid(bool machine);

// Makes the set of extensions bound in the root equal to the wanted list.
void SyncExtensionRegistrations(bool machine, const std::vector<std::wstring>& wanted,
                                int32_t* added, int32_t* removed);
std::vector<std::wstring> ListBoundExtensions(bool machine);
HandlerInfo QueryExtensionHandler(const std::wstring& ext);

// Win32 error code; name null = the default value. Always REG_SZ, always the 64-bit view.
LONG RegWriteString(HKEY root, const std::wstring& subkey, const wchar_t* name,
                    const std::wstring& data);
// Trimmed text of a REG_SZ/REG_EXPAND_SZ value (not expanded); empty on any failure.
std::wstring RegReadString(HKEY root, const std::wstring& subkey, const wchar_t* name);

// "SOFTWARE\Classes\<ext>\ShellEx\{thumbnail handler}" and its SystemFileAssociations twin.
std::wstring ShellExKeyPath(const std::wstring& ext);
std::wstring SfaShellExKeyPath(const std::wstring& ext);

} // namespace zv
