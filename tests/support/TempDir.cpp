/*
 * Gives each test a fresh folder under the temp path and deletes it, with everything in it, when
 * the object dies. The constructor names the folder zvtest_ followed by a new GUID without braces,
 * and leaves the path empty if any step fails. File, Write, MakeDir and List all build their paths
 * from it through Join. The free helpers read files back, split text into lines, check that a path
 * exists and delete a tree recursively; the destructor uses the last of these.
 */
#include "support/TempDir.h"

#include <windows.h>
#include <objbase.h>

namespace zvtest {

namespace {

std::wstring Join(const std::wstring& a, const std::wstring& b)
{
    if (a.empty()) return b;
    wchar_t last = a.back();
    // Adds a backslash only when a does not already end in a separator. An empty a returns b
    // unchanged, so File on a TempDir whose creation failed gives a bare name.
    return (last == L'\\' || last == L'/') ? a + b : a + L"\\" + b;
}

bool WriteBytes(const std::wstring& path, const void* data, size_t size)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    bool ok = true;
    while (size > 0) {
        // Writes at most 16 MiB per call, because WriteFile takes a DWORD count. A short write
        // counts as failure and leaves the file as far as it got. CREATE_ALWAYS truncates any
        // existing file.
        DWORD chunk = size > (1u << 24) ? (1u << 24) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(h, p, chunk, &written, nullptr) || written != chunk) { ok = false; break; }
        p += chunk;
        size -= chunk;
    }
    CloseHandle(h);
    return ok;
}

} // namespace

TempDir::TempDir()
{
    wchar_t base[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, base);
    // When the buffer is too small, GetTempPathW returns the size it needs, so n > MAX_PATH means
    // the path did not fit.
    if (n == 0 || n > MAX_PATH) return;
    GUID g{};
    wchar_t guid[64] = {};
    if (FAILED(CoCreateGuid(&g)) || StringFromGUID2(g, guid, 64) == 0) return;
    // StringFromGUID2 writes '{', 36 characters and '}', so guid+1 to guid+37 takes the characters
    // inside the braces.
    std::wstring candidate = Join(base, std::wstring(L"zvtest_") + std::wstring(guid + 1, guid + 37));
    if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
}

TempDir::~TempDir()
{
    if (!path_.empty()) DeleteTree(path_);
}

std::wstring TempDir::File(const std::wstring& name) const { return Join(path_, name); }

std::wstring TempDir::Write(const std::wstring& name, const std::vector<uint8_t>& bytes) const
{
    std::wstring p = File(name);
    // Returns the path on success and an empty string on failure, so the caller can test the
    // result.
    return WriteBytes(p, bytes.data(), bytes.size()) ? p : std::wstring();
}

std::wstring TempDir::Write(const std::wstring& name, const std::string& bytes) const
{
    std::wstring p = File(name);
    return WriteBytes(p, bytes.data(), bytes.size()) ? p : std::wstring();
}

std::wstring TempDir::MakeDir(const std::wstring& name) const
{
    std::wstring p = File(name);
    // The result of CreateDirectoryW is ignored, so the path comes back even if the folder already
    // existed or was not made.
    CreateDirectoryW(p.c_str(), nullptr);
    return p;
}

std::vector<std::wstring> TempDir::List(const std::wstring& pattern) const
{
    std::vector<std::wstring> names;
    if (path_.empty()) return names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(File(pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        // Only files are listed: subfolders, including "." and "..", are skipped. The pattern is a
        // wildcard inside the folder.
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

std::vector<uint8_t> ReadAllBytes(const std::wstring& path)
{
    std::vector<uint8_t> bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    LARGE_INTEGER size{};
    // Empty files and files of 2 GiB or more give an empty vector. One ReadFile is made, and a
    // short read shrinks the vector to the bytes it got.
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0 && size.QuadPart < (1LL << 31)) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        if (!ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
        bytes.resize(got);
    }
    CloseHandle(h);
    return bytes;
}

std::string ReadAllText(const std::wstring& path)
{
    std::vector<uint8_t> b = ReadAllBytes(path);
    return std::string(b.begin(), b.end());
}

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Splits on LF and drops one trailing CR, so CRLF and LF text both work. A trailing
        // newline adds no empty last line, and "a\n\nb" gives three lines with an empty middle
        // one.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool PathExists(const std::wstring& path)
{
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void DeleteTree(const std::wstring& path)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Join(path, L"*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = Join(path, name);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Depth-first: each folder is emptied before RemoveDirectoryW is called on it.
                DeleteTree(child);
            } else {
                // Clears the read-only attribute so DeleteFileW can remove the file. Failures are
                // ignored, and anything left behind stops its folder from being removed.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(path.c_str());
}

} // namespace zvtest
