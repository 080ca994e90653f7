// Per-user install, upgrade and uninstall. Installing copies the distribution (the folder the
// program runs from) into the install folder, keeps and upgrades the user's "Zentrove.ini",
// records ffmpeg, registers the provider and the enabled extensions for the current user,
// writes the uninstall entry and the Start-menu shortcut and purges Explorer's thumbnail cache.
// Progress goes to a callback as short Japanese messages.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Receives each progress message; a null callback discards them.
using LogCallback = void (*)(void* context, const std::wstring& message);

// printf-style message (wide "%s") cut at 1023 characters, handed to the callback.
void LogF(LogCallback callback, void* context, const wchar_t* format, ...);

// Installs into target ("" = GetDefaultInstallDir) from the running program's folder.
// E_FAIL: no target folder or a required file could not be copied; 0x80070002: the distribution
// lacks a required file; E_ACCESSDENIED: the folder cannot be created; else RegisterClsid's
// failure or S_OK. Needs COM on the calling thread for the shortcut.
HRESULT Install(const std::wstring& target, LogCallback callback, void* context);
// The same from any distribution folder.
HRESULT InstallFrom(const std::wstring& source, const std::wstring& target, LogCallback callback,
                    void* context);

// Removes the registrations, the uninstall entry, the shortcut and the program files. With
// deleteEverything the settings file and the folder go too: only the files a distribution
// installs are deleted, and the folder only when nothing else is left in it. Always S_OK.
HRESULT Uninstall(bool deleteEverything, LogCallback callback, void* context);

// Copies the running program to "%TEMP%\ZentroveCleanup.exe" and starts it hidden with
// "/finishuninstall", the folder and this process's id; no result.
void StartCleanupCopy(const std::wstring& installDir);

// The clean-up copy's work: waits for the process parentPid (0 = none) to end, then tries for
// about 10 seconds to remove the install folder. 0 when the folder is gone, else 1. A folder that
// does not look like an install folder is refused at once with 1.
int FinishUninstall(const std::wstring& installDir, DWORD parentPid = 0);

// Deletes the files a distribution installs (and the settings file), then the folder when it
// is empty. Refuses (false, nothing touched) a drive root or a folder without
// "ZentroveConfig.exe". True when the folder is gone.
bool RemoveInstallFolder(const std::wstring& installDir);
bool LooksLikeInstallFolder(const std::wstring& installDir);

// A REG_SZ value of the uninstall entry; Win32 error code.
LONG WriteUninstallString(const wchar_t* valueName, const std::wstring& text);

// "<Start menu programs>\Zentrove 設定.lnk"; empty when the folder is unknown.
std::wstring GetShortcutPath();

// The messages of the INI steps of an install, kept apart from the copying and registration.
// Keeps the user's INI and brings it up to the shipped one (or copies the shipped one).
void InstallSettingsFile(const std::wstring& installedIni, const std::wstring& shippedIni,
                         const std::wstring& previousVersion, LogCallback callback, void* context);
// Writes the found ffmpeg into "handler:ffmpeg" Exe when that is empty or exactly "ffmpeg".
void RecordFfmpegPath(const std::wstring& installedIni, const std::wstring& ffmpeg);
