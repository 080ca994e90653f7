// Folder helpers of the installer. A directory link (reparse point) is never entered: removing a
// tree removes the link itself, copying and measuring pass over it.
#pragma once

#include <cstdint>
#include <string>

// Creates the folder and any missing parents; true when it exists afterwards.
bool CreateDirectoryTree(const std::wstring& path);

// Deletes everything below path (read-only files too) and then path; true when path is gone.
bool RemoveDirectoryTree(const std::wstring& path);

// Copies source's files and folders into target, overwriting; errors are ignored.
void CopyDirectoryTree(const std::wstring& source, const std::wstring& target);

// Bytes of all files below folder; an unreadable folder counts 0.
uint64_t DirectorySize(const std::wstring& folder);

bool DirectoryExists(const std::wstring& path);

// Whether two paths name the same existing folder, decided by the file system's identity of the
// folder (volume and file index), so "C:\Foo", "c:\foo\" and a short name all match.
bool IsSameFolder(const std::wstring& a, const std::wstring& b);

// A drive root ("C:\", "\\server\share\") or a path without any folder part.
bool IsRootFolder(const std::wstring& path);
