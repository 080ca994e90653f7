/*
 * Provides file-system helpers for folder trees: creating one with missing parents, removing,
 * copying, measuring, checking existence, comparing two paths for the same folder, and testing for
 * a root. ForEachEntry enumerates a folder without "." and ".."; the recursive helpers build on
 * it. An entry that is both a directory and a reparse point is never followed: removal deletes
 * only the link, while copy and size skip it. Failures on single entries are ignored, and only the
 * final step decides the result.
 */
#include "settings/DirectoryTree.h"

#include "engine/Holders.h"
#include "engine/StringUtil.h"

#include <windows.h>

namespace {

bool IsDotEntry(const WIN32_FIND_DATAW& data)
{
    return wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0;
}

bool IsDirectoryLink(const WIN32_FIND_DATAW& data)
{
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Calls visit for every entry of folder but "." and "..".
template <class Visit>
void ForEachEntry(const std::wstring& folder, Visit visit)
{
    WIN32_FIND_DATAW data{};
    zv::UniqueFindHandle find(FindFirstFileW(zv::JoinPath(folder, L"*").c_str(), &data));
    // A folder that does not exist or cannot be listed produces no visits.
    if (!find) return;
    do {
        if (!IsDotEntry(data)) visit(data);
    } while (FindNextFileW(find.Get(), &data));
}

bool FolderIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info)
{
    // Access 0 with FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory handle
    // just to query it.
    zv::UniqueHandle folder(CreateFileW(path.c_str(), 0,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder) return false;
    return GetFileInformationByHandle(folder.Get(), &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

bool CreateDirectoryTree(const std::wstring& path)
{
    if (path.empty()) return false;
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    DWORD err = GetLastError();
    // An existing name counts as success only if it is a directory; a file of that name gives
    // false.
    if (err == ERROR_ALREADY_EXISTS) return DirectoryExists(path);
    if (err != ERROR_PATH_NOT_FOUND) return false;
    const size_t slash = path.find_last_of(L"\\/");
    // Recursion stops at a path with no separator or only a leading one, which cannot be shortened
    // further.
    if (slash == std::wstring::npos || slash == 0) return false;
    if (!CreateDirectoryTree(path.substr(0, slash))) return false;
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    // Another process may have created the folder meanwhile; that still counts as success.
    return GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(path);
}

bool RemoveDirectoryTree(const std::wstring& path)
{
    ForEachEntry(path, [&](const WIN32_FIND_DATAW& data) {
        const std::wstring child = zv::JoinPath(path, data.cFileName);
        // RemoveDirectoryW on a directory link removes the link only, leaving the target's
        // contents alone.
        if (IsDirectoryLink(data)) {
            RemoveDirectoryW(child.c_str());
        } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            RemoveDirectoryTree(child);
        } else {
            // Clears read-only and similar attributes, which would otherwise make DeleteFileW
            // fail.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(child.c_str());
        }
    });
    // Fails if any entry above could not be removed, because the folder is then not empty.
    return RemoveDirectoryW(path.c_str()) != 0;
}

void CopyDirectoryTree(const std::wstring& source, const std::wstring& target)
{
    if (!DirectoryExists(source)) return;
    // The result is ignored; if the target could not be made, the copies below simply fail one by
    // one.
    CreateDirectoryTree(target);
    ForEachEntry(source, [&](const WIN32_FIND_DATAW& data) {
        if (IsDirectoryLink(data)) return;
        const std::wstring from = zv::JoinPath(source, data.cFileName);
        const std::wstring to = zv::JoinPath(target, data.cFileName);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            CopyDirectoryTree(from, to);
        else
            CopyFileW(from.c_str(), to.c_str(), FALSE);
    });
}

uint64_t DirectorySize(const std::wstring& folder)
{
    uint64_t total = 0;
    ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        if (IsDirectoryLink(data)) return;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            total += DirectorySize(zv::JoinPath(folder, data.cFileName));
        else
            total += (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    });
    return total;
}

bool DirectoryExists(const std::wstring& path)
{
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A path that names a file gives false.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsSameFolder(const std::wstring& a, const std::wstring& b)
{
    BY_HANDLE_FILE_INFORMATION infoA{}, infoB{};
    if (a.empty() || b.empty() || !FolderIdentity(a, infoA) || !FolderIdentity(b, infoB)) return false;
    // Volume serial plus file index identify a folder whatever the path's spelling, for example a
    // different case or a trailing separator.
    return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
           infoA.nFileIndexHigh == infoB.nFileIndexHigh && infoA.nFileIndexLow == infoB.nFileIndexLow;
}

bool IsRootFolder(const std::wstring& path)
{
    // "C:" alone would resolve to the drive's current folder.
    std::wstring given = path;
    while (!given.empty() && (given.back() == L'\\' || given.back() == L'/')) given.pop_back();
    // An empty path and a drive such as "C:\" trimmed to "C:" count as root; a path that cannot be
    // resolved below counts as root too.
    if (given.size() <= 2) return true;
    wchar_t full[MAX_PATH * 2] = {};
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 2) return true;
    std::wstring text(full, n);
    while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    // "C:" is what a drive root leaves once its separator is gone.
    if (text.size() <= 2) return true;
    if ((text[0] == L'\\' || text[0] == L'/') && (text[1] == L'\\' || text[1] == L'/')) {
        // UNC: "\\server\share" is the root; a folder needs a separator after the share.
        size_t separators = 0;
        for (size_t i = 2; i < text.size(); ++i)
            if (text[i] == L'\\' || text[i] == L'/') ++separators;
        // Separators after the leading pair: "\\server\share" has 1 and is the root, while
        // "\\server\share\dir" has 2 and is not.
        return separators < 2;
    }
    return false;
}
