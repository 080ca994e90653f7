#include "settings/InstallState.h"

#include "engine/Holders.h"
#include "engine/StringUtil.h"
#include "shell/lib/Registration.h"

#include <shlobj.h>

#include <vector>

namespace {

// Drive-absolute ("C:\...") or UNC; a relative PATH entry would search the current folder.
bool IsFullyQualified(const std::wstring& path)
{
    if (path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' &&
        (path[2] == L'\\' || path[2] == L'/'))
        return true;
    return path.size() >= 3 && (path[0] == L'\\' || path[0] == L'/') &&
           (path[1] == L'\\' || path[1] == L'/');
}

} // namespace

std::wstring GetDefaultInstallDir()
{
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)) ||
        !folder[0])
        return {};
    return zv::JoinPath(folder, L"Programs\\Zentrove");
}

std::wstring FindFfmpegOnPath()
{
    const DWORD needed = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (needed == 0) return {};
    std::vector<wchar_t> buffer(needed + 1, L'\0');
    const DWORD got = GetEnvironmentVariableW(L"PATH", buffer.data(), needed + 1);
    if (got == 0 || got > needed) return {};
    for (std::wstring folder : zv::Split(std::wstring(buffer.data(), got), L';', true)) {
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = zv::Trim(folder.substr(1, folder.size() - 2));
        if (!IsFullyQualified(folder)) continue;
        const std::wstring candidate = zv::JoinPath(folder, L"ffmpeg.exe");
        if (candidate.size() >= MAX_PATH) continue;
        if (zv::FileExists(candidate)) return candidate;
    }
    return {};
}

std::wstring ReadUserRegString(const std::wstring& subkey, const wchar_t* valueName)
{
    zv::UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, KEY_QUERY_VALUE, key.Put()) !=
        ERROR_SUCCESS)
        return {};
    // One unit more than the value may fill, so a value of exactly 2048 bytes ends in a NUL.
    wchar_t buffer[1025] = {};
    DWORD bytes = 2048;
    if (RegQueryValueExW(key.Get(), valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer),
                         &bytes) != ERROR_SUCCESS)
        return {};
    return buffer;
}

std::wstring UninstallKeyPath()
{
    return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zentrove";
}

namespace {

// Everything but registeredCount, whose count walks every class key of the user: callers that
// only need the folder or the version leave it out.
InstallState QueryInstallLocation()
{
    InstallState state;
    state.dllPath =
        ReadUserRegString(L"SOFTWARE\\Classes\\CLSID\\" + zv::ClsidString() + L"\\InprocServer32", nullptr);
    if (!state.dllPath.empty()) {
        state.registered = true;
        state.dllMissing = !zv::FileExists(state.dllPath);
        const size_t slash = state.dllPath.find_last_of(L"\\/");
        if (slash != std::wstring::npos) state.installDir = state.dllPath.substr(0, slash);
    }
    if (state.installDir.empty()) state.installDir = ReadUserRegString(UninstallKeyPath(), L"InstallLocation");
    state.displayVersion = ReadUserRegString(UninstallKeyPath(), L"DisplayVersion");
    if (!state.installDir.empty())
        state.runsFromInstallDir = zv::EqualsNoCase(state.installDir, zv::ModuleDir());
    return state;
}

} // namespace

InstallState QueryInstallState()
{
    InstallState state = QueryInstallLocation();
    state.registeredCount = static_cast<int32_t>(zv::ListBoundExtensions(false).size());
    return state;
}

std::wstring GetUninstallDir()
{
    // A library registered by hand from another folder (regsvr32 on an unpacked copy) takes over
    // the class path but not the entry: that folder holds the user's files, not ours.
    std::wstring dir = ReadUserRegString(UninstallKeyPath(), L"InstallLocation");
    if (dir.empty()) dir = QueryInstallLocation().installDir;
    if (dir.empty()) dir = GetDefaultInstallDir();
    return dir;
}

std::wstring GetIniPath()
{
    const InstallState state = QueryInstallLocation();
    if (state.registered && !state.installDir.empty()) {
        const std::wstring installed = zv::JoinPath(state.installDir, L"Zentrove.ini");
        if (zv::FileExists(installed)) return installed;
    }
    // An uninstall that kept the settings leaves its INI in the default folder, and the next
    // install keeps that file: edit it from the start, so choices made before installing are not
    // thrown away.
    if (!state.registered) {
        const std::wstring defaultDir = GetDefaultInstallDir();
        if (!defaultDir.empty()) {
            const std::wstring kept = zv::JoinPath(defaultDir, L"Zentrove.ini");
            if (zv::FileExists(kept)) return kept;
        }
    }
    return zv::JoinPath(zv::ModuleDir(), L"Zentrove.ini");
}

bool CheckDistributionFolder(const std::wstring& folder, std::wstring* missing)
{
    for (const DistributionFile& file : DistributionFiles) {
        if (file.required && !zv::FileExists(zv::JoinPath(folder, file.name))) {
            if (missing) *missing = file.name;
            return false;
        }
    }
    if (!zv::FileExists(zv::JoinPath(folder, L"Zentrove.ini"))) {
        if (missing) *missing = L"Zentrove.ini";
        return false;
    }
    return true;
}

bool CheckDistributionFiles(std::wstring* missing)
{
    return CheckDistributionFolder(zv::ModuleDir(), missing);
}
