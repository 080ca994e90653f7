// Whether and where Zentrove is installed for the current user, which "Zentrove.ini" the window
// edits, and whether the program runs from a complete distribution folder. Everything is read
// afresh from the user's registry hive and the file system on every call; nothing is written.
#pragma once

#include <cstdint>
#include <string>

struct InstallState {
    bool registered = false;         // the provider class has an InprocServer32 path for this user
    bool dllMissing = false;         // registered, but no file at dllPath
    bool runsFromInstallDir = false; // the running program's folder is installDir
    std::wstring installDir;         // folder of dllPath, else the uninstall entry's InstallLocation
    std::wstring dllPath;            // the InprocServer32 default value as read
    std::wstring displayVersion;     // the uninstall entry's DisplayVersion
    int32_t registeredCount = 0;     // extensions bound to the provider class for this user
};

struct DistributionFile {
    const wchar_t* name;
    bool required;
};

// The program files of a distribution, in the order an install copies them.
inline constexpr DistributionFile DistributionFiles[] = {
    {L"Zentrove.dll", true},        {L"ZentroveConfig.exe", true}, {L"Kestrum.exe", false},
    {L"ZentroveDecoder.exe", false}, {L"ZentroveSvg.exe", false},   {L"LICENSE.txt", false},
    {L"README.txt", false},
};

// "%LOCALAPPDATA%\Programs\Zentrove"; empty when the shell does not know the folder.
std::wstring GetDefaultInstallDir();

// Full path of "ffmpeg.exe" in the first folder of PATH that holds one. Only the PATH folders
// are searched (never the program's own folder or the current folder), and only absolute ones.
// Empty when none has it or the path would not fit in 260 characters.
std::wstring FindFfmpegOnPath();

// A value under HKEY_CURRENT_USER (name null = default value), up to 1024 characters; empty on
// any failure.
std::wstring ReadUserRegString(const std::wstring& subkey, const wchar_t* valueName);

// "SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zentrove".
std::wstring UninstallKeyPath();

InstallState QueryInstallState();

// The folder an uninstall deletes files in: the uninstall entry's InstallLocation (the folder the
// install wrote), else the registered library's folder, else GetDefaultInstallDir.
std::wstring GetUninstallDir();

// The INI the settings window edits: the installed one when installed, else the one a kept
// earlier install left in the default folder, else the one beside the program.
std::wstring GetIniPath();

// Whether the running program's folder holds the required program files and "Zentrove.ini";
// missing (may be null) gets the first name that is not there.
bool CheckDistributionFiles(std::wstring* missing);
// The same check for any folder.
bool CheckDistributionFolder(const std::wstring& folder, std::wstring* missing);
