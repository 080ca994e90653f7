#include "settings/Installer.h"

#include "engine/Config.h"
#include "engine/Holders.h"
#include "engine/StringUtil.h"
#include "settings/DirectoryTree.h"
#include "settings/InstallState.h"
#include "shell/lib/ExplorerRefresh.h"
#include "shell/lib/Registration.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdarg>
#include <vector>

namespace {

const wchar_t kProductVersion[] = ZV_PRODUCT_VERSION;

// The program files that an uninstall keeping the settings deletes: the running settings program,
// "Zentrove.ini" and the text files stay.
const wchar_t* const kUninstallDeleteList[] = {
    L"Zentrove.dll",         L"Kestrum.exe",           L"ZentroveDecoder.exe",
    L"ZentroveSvg.exe",      L"Zentrove.dll.old",      L"ZentroveConfig.exe.old",
    L"ZentroveDecoder.exe.old", L"ZentroveSvg.exe.old",
};

// A copy fails this way when the target is open or mapped by another process (Explorer holding
// the library, a running program).
bool IsBusyError(DWORD err)
{
    return err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION ||
           err == ERROR_USER_MAPPED_FILE;
}

void DeleteFileForce(const std::wstring& path)
{
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
}

// Copies one file over the installed one. When the installed one is busy it is moved aside to
// "<name>.old" (loaded files can be renamed but not overwritten) and the copy tried once more;
// when that fails as well it is moved back, so the install folder never loses a working file.
// A copy that succeeds at once deletes the file an earlier install moved aside.
// Win32 error code of the failure, ERROR_SUCCESS when copied.
DWORD CopyOverBusyFile(const std::wstring& from, const std::wstring& to)
{
    const std::wstring old = to + L".old";
    if (CopyFileW(from.c_str(), to.c_str(), FALSE)) {
        // What an earlier install moved aside is no longer needed; one still loaded stays.
        DeleteFileForce(old);
        return ERROR_SUCCESS;
    }
    DWORD err = GetLastError();
    if (!IsBusyError(err) || !zv::FileExists(to)) return err;
    DeleteFileForce(old);
    if (!MoveFileExW(to.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) return err;
    if (CopyFileW(from.c_str(), to.c_str(), FALSE)) return ERROR_SUCCESS;
    err = GetLastError();
    MoveFileExW(old.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
    return err;
}

std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

// A path to hand on a command line: a separator right before the closing quote would escape it.
std::wstring WithoutTrailingSeparators(std::wstring path)
{
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return path;
}

void WriteUninstallDword(const wchar_t* valueName, DWORD data)
{
    zv::UniqueRegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, UninstallKeyPath().c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, key.Put(), nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key.Get(), valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                   sizeof(data));
}

void WriteUninstallEntry(const std::wstring& dir)
{
    const std::wstring exe = zv::JoinPath(dir, L"ZentroveConfig.exe");
    WriteUninstallString(L"DisplayName", L"Zentrove");
    WriteUninstallString(L"DisplayVersion", kProductVersion);
    WriteUninstallString(L"Publisher", L"Veldspar");
    WriteUninstallString(L"InstallLocation", dir);
    WriteUninstallString(L"DisplayIcon", exe + L",0");
    WriteUninstallString(L"UninstallString", Quoted(exe) + L" /uninstall");
    WriteUninstallString(L"QuietUninstallString", Quoted(exe) + L" /uninstall /silent");
    WriteUninstallDword(L"NoModify", 1);
    WriteUninstallDword(L"NoRepair", 1);
    WriteUninstallDword(L"EstimatedSize", static_cast<DWORD>(DirectorySize(dir) >> 10));
}

void CreateShortcut(const std::wstring& dir)
{
    const std::wstring shortcut = GetShortcutPath();
    if (shortcut.empty()) return;
    const std::wstring exe = zv::JoinPath(dir, L"ZentroveConfig.exe");
    zv::ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.PutVoid())))
        return;
    if (FAILED(link->SetPath(exe.c_str())) ||
        FAILED(link->SetWorkingDirectory(zv::JoinPath(exe, L"..").c_str())) ||
        FAILED(link->SetDescription(L"Zentrove の設定（表示する形式を選ぶ）")) ||
        FAILED(link->SetIconLocation(exe.c_str(), 0)))
        return;
    zv::ComPtr<IPersistFile> file;
    if (FAILED(link.As(IID_IPersistFile, file))) return;
    file->Save(shortcut.c_str(), TRUE);
}

// Copies the distribution's files, documents and licences. False when a required file could not
// be copied (already reported).
bool CopyDistribution(const std::wstring& src, const std::wstring& dir, LogCallback callback,
                      void* context)
{
    for (const DistributionFile& file : DistributionFiles) {
        const std::wstring from = zv::JoinPath(src, file.name);
        if (!zv::FileExists(from)) continue;
        const DWORD err = CopyOverBusyFile(from, zv::JoinPath(dir, file.name));
        if (err == ERROR_SUCCESS) continue;
        LogF(callback, context, L"コピーできません: %s (エラー %lu)", file.name,
             static_cast<unsigned long>(err));
        if (file.required) return false;
    }

    const std::wstring docs = zv::JoinPath(src, L"docs");
    if (DirectoryExists(docs)) {
        const std::wstring targetDocs = zv::JoinPath(dir, L"docs");
        CreateDirectoryTree(targetDocs);
        WIN32_FIND_DATAW data{};
        zv::UniqueFindHandle find(FindFirstFileW(zv::JoinPath(docs, L"*.md").c_str(), &data));
        if (find) {
            do {
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                CopyFileW(zv::JoinPath(docs, data.cFileName).c_str(),
                          zv::JoinPath(targetDocs, data.cFileName).c_str(), FALSE);
            } while (FindNextFileW(find.Get(), &data));
        }
    }

    const std::wstring licenses = zv::JoinPath(src, L"licenses");
    if (DirectoryExists(licenses)) {
        RemoveDirectoryTree(zv::JoinPath(dir, L"licenses"));
        CopyDirectoryTree(licenses, zv::JoinPath(dir, L"licenses"));
    }
    return true;
}

// Deletes the "*.md" files of the installed "docs" folder and the folder when that empties it.
void RemoveInstalledDocs(const std::wstring& dir)
{
    const std::wstring docs = zv::JoinPath(dir, L"docs");
    WIN32_FIND_DATAW data{};
    {
        zv::UniqueFindHandle find(FindFirstFileW(zv::JoinPath(docs, L"*.md").c_str(), &data));
        if (find) {
            do {
                if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileForce(zv::JoinPath(docs, data.cFileName));
            } while (FindNextFileW(find.Get(), &data));
        }
    }
    RemoveDirectoryW(docs.c_str());
}

} // namespace

void LogF(LogCallback callback, void* context, const wchar_t* format, ...)
{
    if (!callback) return;
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = _vsnwprintf(buffer, 1024, format, args);
    va_end(args);
    // _vsnwprintf leaves a cut message without its NUL.
    buffer[(n < 0 || n > 1023) ? 1023 : n] = L'\0';
    callback(context, buffer);
}

LONG WriteUninstallString(const wchar_t* valueName, const std::wstring& text)
{
    zv::UniqueRegKey key;
    LONG err = RegCreateKeyExW(HKEY_CURRENT_USER, UninstallKeyPath().c_str(), 0, nullptr, 0,
                               KEY_SET_VALUE, nullptr, key.Put(), nullptr);
    if (err != ERROR_SUCCESS) return err;
    return RegSetValueExW(key.Get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::wstring GetShortcutPath()
{
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAMS, nullptr, SHGFP_TYPE_CURRENT, folder)) ||
        !folder[0])
        return {};
    return zv::JoinPath(folder, L"Zentrove 設定.lnk");
}

HRESULT Install(const std::wstring& target, LogCallback callback, void* context)
{
    return InstallFrom(zv::ModuleDir(), target, callback, context);
}

HRESULT InstallFrom(const std::wstring& src, const std::wstring& target, LogCallback callback,
                    void* context)
{
    const std::wstring dir = target.empty() ? GetDefaultInstallDir() : target;
    if (dir.empty()) return E_FAIL;

    std::wstring missing;
    if (!CheckDistributionFolder(src, &missing)) {
        LogF(callback, context, L"配布ファイルが足りません: %s", missing.c_str());
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    LogF(callback, context, L"インストール先: %s", dir.c_str());
    const std::wstring previousVersion = ReadUserRegString(UninstallKeyPath(), L"DisplayVersion");

    if (!CreateDirectoryTree(dir)) {
        LogF(callback, context, L"フォルダを作れませんでした");
        return E_ACCESSDENIED;
    }

    const std::wstring ini = zv::JoinPath(dir, L"Zentrove.ini");
    // Same folder by identity: "C:\Users\A\...", a short name or a different case all mean the
    // folder the program runs from, and then nothing is copied.
    if (!IsSameFolder(src, dir)) {
        const int32_t ended = zv::TerminateSurrogates();
        if (ended != 0) LogF(callback, context, L"COM サロゲート %d 個を終了しました", ended);
        if (!CopyDistribution(src, dir, callback, context)) return E_FAIL;
        InstallSettingsFile(ini, zv::JoinPath(src, L"Zentrove.ini"), previousVersion, callback,
                            context);
        LogF(callback, context, L"ファイルをコピーしました");
    }

    const std::wstring ffmpeg = FindFfmpegOnPath();
    if (ffmpeg.empty()) {
        LogF(callback, context, L"ffmpeg は見つかりませんでした（任意。動画は同梱の部品で表示できます）");
    } else {
        RecordFfmpegPath(ini, ffmpeg);
        LogF(callback, context, L"ffmpeg を検出しました: %s", ffmpeg.c_str());
    }

    const HRESULT hr = zv::RegisterClsid(false, zv::JoinPath(dir, L"Zentrove.dll"));
    if (FAILED(hr)) {
        LogF(callback, context, L"CLSID の登録に失敗しました hr=0x%08lX", static_cast<unsigned long>(hr));
        return hr;
    }

    zv::SetConfigPath(ini);
    zv::Config::Instance().Reload();
    const std::vector<std::wstring> wanted = zv::Config::Instance().ListExtensions();
    int32_t added = 0, removed = 0;
    zv::SyncExtensionRegistrations(false, wanted, &added, &removed);
    LogF(callback, context, L"拡張子 %u 件を登録しました", static_cast<unsigned>(wanted.size()));

    WriteUninstallEntry(dir);
    CreateShortcut(dir);

    int32_t found = 0;
    const int32_t deleted = zv::DeleteThumbnailCache(&found);
    LogF(callback, context, L"サムネイルキャッシュ %d/%d 個を削除しました", deleted, found);
    zv::NotifyAssocChanged();
    LogF(callback, context, L"インストールが完了しました。");
    return S_OK;
}

bool LooksLikeInstallFolder(const std::wstring& dir)
{
    return !dir.empty() && !IsRootFolder(dir) &&
           zv::FileExists(zv::JoinPath(dir, L"ZentroveConfig.exe"));
}

namespace {

// The removal itself, for a folder already checked to be an install folder: the first pass
// deletes "ZentroveConfig.exe", so later passes could not check again.
bool DeleteInstallFolderFiles(const std::wstring& dir)
{
    for (const DistributionFile& file : DistributionFiles) {
        DeleteFileForce(zv::JoinPath(dir, file.name));
        DeleteFileForce(zv::JoinPath(dir, file.name) + L".old");
    }
    DeleteFileForce(zv::JoinPath(dir, L"Zentrove.ini"));
    DeleteFileForce(zv::JoinPath(dir, L"Zentrove.ini.tmp"));
    RemoveInstalledDocs(dir);
    RemoveDirectoryTree(zv::JoinPath(dir, L"licenses"));
    // Never recursive: whatever else the user keeps in the folder stays, and so does the folder.
    RemoveDirectoryW(dir.c_str());
    return !DirectoryExists(dir);
}

} // namespace

bool RemoveInstallFolder(const std::wstring& dir)
{
    if (!LooksLikeInstallFolder(dir)) return !DirectoryExists(dir) && !dir.empty();
    return DeleteInstallFolderFiles(dir);
}

HRESULT Uninstall(bool deleteEverything, LogCallback callback, void* context)
{
    const std::wstring dir = GetUninstallDir();

    int32_t removed = 0;
    zv::SyncExtensionRegistrations(false, {}, nullptr, &removed);
    zv::UnregisterClsid(false);
    LogF(callback, context, L"拡張子 %d 件の登録を解除しました", removed);

    RegDeleteKeyW(HKEY_CURRENT_USER, UninstallKeyPath().c_str());
    const std::wstring shortcut = GetShortcutPath();
    if (!shortcut.empty()) DeleteFileW(shortcut.c_str());
    zv::TerminateSurrogates();

    if (!dir.empty() && !deleteEverything && DirectoryExists(dir)) {
        for (const wchar_t* name : kUninstallDeleteList) DeleteFileForce(zv::JoinPath(dir, name));
        // Without an uninstall entry the folder comes from the registered library's path, which
        // can be any folder: the documents and the licence tree go only from a folder that is
        // ours, and of the documents only those we copied.
        if (LooksLikeInstallFolder(dir)) {
            RemoveInstalledDocs(dir);
            RemoveDirectoryTree(zv::JoinPath(dir, L"licenses"));
        }
        LogF(callback, context, L"Zentrove.ini は残しました（再インストール時に使えます）");
    }

    int32_t found = 0;
    const int32_t deleted = zv::DeleteThumbnailCache(&found);
    LogF(callback, context, L"サムネイルキャッシュ %d/%d 個を削除しました", deleted, found);
    zv::NotifyAssocChanged();

    if (deleteEverything && !dir.empty() && DirectoryExists(dir)) {
        if (!LooksLikeInstallFolder(dir)) {
            LogF(callback, context, L"Zentrove のフォルダではないので削除しませんでした: %s", dir.c_str());
        } else if (IsSameFolder(dir, zv::ModuleDir())) {
            LogF(callback, context, L"フォルダの削除を引き継ぎます...");
            StartCleanupCopy(dir);
        } else {
            if (RemoveInstallFolder(dir))
                LogF(callback, context, L"フォルダを削除しました");
            else
                LogF(callback, context, L"使用中のファイルかほかのファイルがあるので、フォルダは残しました: %s", dir.c_str());
        }
    }
    LogF(callback, context, L"アンインストールが完了しました。");
    return S_OK;
}

void StartCleanupCopy(const std::wstring& dir)
{
    wchar_t temp[MAX_PATH] = {};
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    if (n == 0 || n >= MAX_PATH) return;
    const std::wstring copy = zv::JoinPath(temp, L"ZentroveCleanup.exe");
    DeleteFileForce(copy);
    if (!CopyFileW(zv::ModulePath().c_str(), copy.c_str(), FALSE)) return;

    std::wstring commandLine = Quoted(copy) + L" /finishuninstall " +
                               Quoted(WithoutTrailingSeparators(dir)) + L" /parentpid " +
                               std::to_wstring(GetCurrentProcessId());
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       temp, &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

namespace {

// Waits until the process that started the clean-up copy has ended. A process id can be reused
// once its process is gone: one that started after this process is not the parent.
void WaitForParent(DWORD parentPid)
{
    if (parentPid == 0) return;
    zv::UniqueHandle parent(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parentPid));
    if (!parent) return;
    FILETIME parentCreated{}, ownCreated{}, unused1{}, unused2{}, unused3{};
    if (GetProcessTimes(parent.Get(), &parentCreated, &unused1, &unused2, &unused3) &&
        GetProcessTimes(GetCurrentProcess(), &ownCreated, &unused1, &unused2, &unused3) &&
        CompareFileTime(&parentCreated, &ownCreated) > 0)
        return;
    WaitForSingleObject(parent.Get(), INFINITE);
}

} // namespace

int FinishUninstall(const std::wstring& dir, DWORD parentPid)
{
    if (dir.empty()) return 1;
    WaitForParent(parentPid);
    // Checked once, before the first try removes "ZentroveConfig.exe" itself.
    if (DirectoryExists(dir) && !LooksLikeInstallFolder(dir)) return 1;
    for (int attempt = 0; attempt < 40; ++attempt) {
        Sleep(250);
        if (!DirectoryExists(dir) || DeleteInstallFolderFiles(dir)) return 0;
    }
    return 1;
}
