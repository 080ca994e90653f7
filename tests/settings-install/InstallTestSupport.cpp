/*
 * Builds the scratch environment the installer tests run in, and small file helpers.
 * ScratchProfile constructs its registry redirection and temp folder as members, then creates the
 * local-app-data and programs folders inside that temp folder and records them as shell folders in
 * the redirected HKEY_CURRENT_USER, so install code that resolves these folders lands inside the
 * temp folder. PathScope swaps the PATH variable for its lifetime. MakeDistribution and WriteText
 * create files whose text can be read back to tell which copy a test is looking at.
 */
#include "InstallTestSupport.h"

#include "engine/StringUtil.h"

#include <windows.h>

#include <algorithm>

namespace zvtest {

namespace {

void SetShellFolder(const wchar_t* name, const std::wstring& path)
{
    // Both keys receive the same literal REG_SZ path; a key that cannot be created is skipped, and
    // the size passed counts the terminating null.
    const wchar_t* keys[] = {
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"};
    for (const wchar_t* subkey : keys) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            continue;
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
}

} // namespace

ScratchProfile::ScratchProfile()
{
    // Writing is skipped when redirection or the temp folder failed, because the shell-folder
    // values would otherwise land in the real user's registry.
    if (!ok()) return;
    CreateDirectoryW(LocalAppData().c_str(), nullptr);
    CreateDirectoryW(Programs().c_str(), nullptr);
    SetShellFolder(L"Local AppData", LocalAppData());
    SetShellFolder(L"Programs", Programs());
}

PathScope::PathScope(const std::wstring& path)
{
    // 32767 characters is the largest value an environment variable can hold. The call returns the
    // length without the terminator on success, 0 when PATH is unset, or the needed size when it
    // does not fit, so had_ is true only for a value that was read whole.
    std::vector<wchar_t> buffer(32767);
    const DWORD n = GetEnvironmentVariableW(L"PATH", buffer.data(), 32767);
    had_ = n > 0 && n < 32767;
    if (had_) old_.assign(buffer.data(), n);
    SetEnvironmentVariableW(L"PATH", path.c_str());
}

PathScope::~PathScope()
{
    // Passing nullptr deletes PATH, which restores the state of a process that had none.
    SetEnvironmentVariableW(L"PATH", had_ ? old_.c_str() : nullptr);
}

const char kShippedIni[] =
    "; shipped\r\n"
    "[general]\r\n"
    "LogLevel = 0\r\n"
    "\r\n"
    "[extensions]\r\n"
    ".psd = psd, wic\r\n"
    ".zvtest = wic\r\n"
    "; .zvoff = wic\r\n"
    "\r\n"
    "[handler:ffmpeg]\r\n"
    "Type = exec\r\n"
    "Exe = ffmpeg\r\n";

void WriteText(const std::wstring& path, const std::string& text)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // A failed open is silent; a test that needs the file checks for it afterwards, as the
    // long-path test does before relying on it.
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
}

std::string ReadText(const std::wstring& path)
{
    return ReadAllText(path);
}

void MakeDistribution(const std::wstring& folder, const std::string& version, bool withIni)
{
    CreateDirectoryW(folder.c_str(), nullptr);
    // Each file's text is "<name> <version>", for example "Zentrove.dll v2", so reads after an
    // upgrade show which distribution each installed file came from; the INI text does not depend
    // on the version.
    for (const wchar_t* name : {L"Zentrove.dll", L"ZentroveConfig.exe", L"Kestrum.exe",
                                L"LICENSE.txt", L"README.txt"})
        WriteText(zv::JoinPath(folder, name), zv::WideToUtf8(name) + " " + version);
    if (withIni) WriteText(zv::JoinPath(folder, L"Zentrove.ini"), kShippedIni);
}

std::vector<std::wstring> ListEntries(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(zv::JoinPath(folder, L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        // "." and ".." are dropped and the names sorted, so a result compares directly against an
        // expected vector whatever order the file system enumerates in.
        if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0)
            names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

void CollectMessage(void* context, const std::wstring& message)
{
    // context must point to a std::vector<std::wstring>; each message is appended in the order it
    // is logged.
    static_cast<std::vector<std::wstring>*>(context)->push_back(message);
}

bool HasMessage(const std::vector<std::wstring>& messages, const std::wstring& text)
{
    for (const auto& m : messages)
        if (m == text) return true;
    return false;
}

} // namespace zvtest
