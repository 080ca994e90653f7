/*
 * Text, path and file helpers built on the Windows API, with no shared state except the stored
 * module handle. The string functions take copies or return new strings. ModulePath, ModuleDir and
 * JoinPath let callers find files beside the module. The file readers open with full sharing, read
 * in bounded pieces through ReadUpTo and ReadInto, and report failure by return value, catching an
 * allocation failure instead of letting it throw.
 */
#include "engine/StringUtil.h"

#include "engine/Holders.h"

#include <objbase.h>

#include <atomic>
#include <climits>
#include <cwctype>
#include <new>

namespace zv {

namespace {

// Atomic because SetModuleHandle may run on one thread while ModulePath reads on another; null
// means no handle was stored.
std::atomic<HMODULE> g_module{nullptr};

bool IsTrimmed(wchar_t c)
{
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020;
}

bool IsPathSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Reads, at most 4 MiB per call, until the vector is full, a read fails or the file ends.
size_t ReadInto(HANDLE file, std::vector<uint8_t>& out)
{
    constexpr size_t kPiece = 4u * 1024 * 1024;
    size_t done = 0;
    while (done < out.size()) {
        size_t want = out.size() - done;
        if (want > kPiece) want = kPiece;
        DWORD got = 0;
        // A successful read of zero bytes means end of file, so the loop stops with done short of
        // the vector size instead of spinning.
        if (!ReadFile(file, out.data() + done, static_cast<DWORD>(want), &got, nullptr) || got == 0)
            break;
        done += got;
    }
    return done;
}

// Reads up to want bytes from the current position; false only when the buffer cannot be had.
bool ReadUpTo(HANDLE file, uint64_t want, std::vector<uint8_t>& out)
{
    try {
        if (want > out.max_size()) return false;
        out.resize(static_cast<size_t>(want));
        // Shrinks the buffer to what was actually read, so a short file leaves out sized to its
        // real bytes; this still returns true when no byte was read.
        out.resize(ReadInto(file, out));
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}

HANDLE OpenForSharedRead(const std::wstring& path)
{
    // Full sharing: a thumbnail read must never block the user's editor or a delete.
    return CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

std::wstring ToLower(std::wstring text)
{
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

std::wstring Trim(const std::wstring& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsTrimmed(text[begin])) ++begin;
    while (end > begin && IsTrimmed(text[end - 1])) --end;
    // Example: "\t x \r\n" gives begin 2 and end 3, so "x"; an all-blank text ends with begin
    // equal to end and gives "".
    return text.substr(begin, end - begin);
}

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator, bool trim)
{
    std::vector<std::wstring> pieces;
    size_t start = 0;
    // Example with ',' and trim: ",a,,b " yields "" (dropped), "a", "" (dropped), then "b "
    // trimmed to "b"; the last piece is the one taken when find returns npos.
    for (;;) {
        size_t pos = text.find(separator, start);
        std::wstring piece = text.substr(start, pos == std::wstring::npos ? std::wstring::npos : pos - start);
        if (trim) piece = Trim(piece);
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (pos == std::wstring::npos) break;
        start = pos + 1;
    }
    return pieces;
}

std::wstring ExpandEnv(const std::wstring& text)
{
    if (text.find(L'%') == std::wstring::npos) return text;
    // With a null buffer the call returns the size needed, terminating null included; 0 means it
    // failed, and the text is returned as it came.
    DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed == 0) return text;
    std::wstring buffer(needed, L'\0');
    DWORD written = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed);
    // A result above needed means the buffer was too small for the expansion; the original text is
    // returned then.
    if (written == 0 || written > needed) return text;
    buffer.resize(written - 1);
    return buffer;
}

std::wstring Utf8ToWide(const std::string& utf8)
{
    // Empty input, input beyond int range and a failed conversion all give "", so an empty result
    // does not tell them apart.
    if (utf8.empty() || utf8.size() > static_cast<size_t>(INT_MAX)) return {};
    int length = static_cast<int>(utf8.size());
    int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring out(static_cast<size_t>(needed), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), needed) != needed) return {};
    return out;
}

std::string WideToUtf8(const std::wstring& text)
{
    if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
    int length = static_cast<int>(text.size());
    int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr) != needed)
        return {};
    return out;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    if (a.size() > static_cast<size_t>(INT_MAX)) return false;
    int n = static_cast<int>(a.size());
    return CompareStringOrdinal(a.data(), n, b.data(), n, TRUE) == CSTR_EQUAL;
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    // An empty "from" would match at every position without advancing, so the text is returned
    // unchanged.
    if (from.empty()) return text;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::wstring::npos) {
        text.replace(pos, from.size(), to);
        // Example: text "aa", from "a", to "ab". Replacing at 0 gives "aba" and pos 2, replacing
        // there gives "abab" and pos 4, where find stops.
        pos += to.size();
    }
    return text;
}

void SetModuleHandle(HMODULE module)
{
    g_module.store(module);
}

std::wstring ModulePath()
{
    HMODULE module = g_module.load();
    if (!module) {
        // The programs never store a handle: use the module that holds this code.
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCWSTR>(&ModulePath), &module))
            return {};
    }
    wchar_t buffer[1024];
    DWORD n = GetModuleFileNameW(module, buffer, 1024);
    // A name that fills the whole buffer has been cut.
    if (n == 0 || n >= 1024) return {};
    return std::wstring(buffer, n);
}

std::wstring ModuleDir()
{
    std::wstring path = ModulePath();
    size_t pos = path.find_last_of(L"\\/");
    if (pos == std::wstring::npos) return {};
    return path.substr(0, pos);
}

std::wstring ExtensionLower(const std::wstring& path)
{
    size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos) return {};
    size_t separator = path.find_last_of(L"\\/");
    // Example: "C:\dir.d\file" has its last dot at 6, before the separator at 8, so it gives "";
    // "a\B.TXT" gives ".txt", and "name." gives ".".
    if (separator != std::wstring::npos && dot < separator) return {};
    return ToLower(path.substr(dot));
}

std::wstring JoinPath(const std::wstring& a, const std::wstring& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    // Only a's trailing separator is checked: "C:\" and "x" give "C:\x", "C:\a" and "x" give
    // "C:\a\x", and a leading separator on b is kept as it is.
    if (IsPathSeparator(a.back())) return a + b;
    return a + L"\\" + b;
}

bool FileExists(const std::wstring& path)
{
    if (path.empty()) return false;
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

uint64_t FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::wstring MakeTempPath(const std::wstring& prefix, const std::wstring& suffix)
{
    wchar_t folder[262];
    DWORD n = GetTempPathW(262, folder);
    // GetTempPathW returns the length without the null, or the needed size when the buffer is
    // short, so n of 262 or more means the folder did not fit.
    if (n == 0 || n >= 262) return {};

    wchar_t name[160];
    int written;
    GUID guid;
    // The name is the prefix, "_", the GUID's fields as hexadecimal digits without braces or
    // dashes, then the suffix; writing stops at 159 units.
    if (SUCCEEDED(CoCreateGuid(&guid))) {
        written = _snwprintf(name, 159, L"%s_%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X%s",
                             prefix.c_str(), guid.Data1, guid.Data2, guid.Data3,
                             guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                             guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7],
                             suffix.c_str());
    } else {
        written = _snwprintf(name, 159, L"%s_%lu_%lu_%llu%s", prefix.c_str(),
                             GetCurrentProcessId(), GetCurrentThreadId(),
                             static_cast<unsigned long long>(GetTickCount64()), suffix.c_str());
    }
    (void)written;
    name[159] = L'\0';
    return JoinPath(std::wstring(folder, n), name);
}

bool ReadFileBytes(const std::wstring& path, std::vector<uint8_t>& out, uint64_t maxBytes)
{
    out.clear();
    UniqueHandle file(OpenForSharedRead(path));
    if (!file) return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0) return false;
    uint64_t want = static_cast<uint64_t>(size.QuadPart);
    // Example: a 10-byte file with maxBytes 4 reads 4 bytes; maxBytes 0 or 20 reads all 10.
    if (maxBytes != 0 && want >= maxBytes) want = maxBytes;
    return ReadUpTo(file.Get(), want, out) && !out.empty();
}

bool ReadFileRange(const std::wstring& path, uint64_t offset, uint64_t length,
                   std::vector<uint8_t>& out)
{
    out.clear();
    if (length == 0) return false;
    UniqueHandle file(OpenForSharedRead(path));
    if (!file) return false;
    // LARGE_INTEGER is signed, so an offset past LLONG_MAX is refused instead of being turned
    // negative.
    if (offset > static_cast<uint64_t>(LLONG_MAX)) return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(file.Get(), position, nullptr, FILE_BEGIN)) return false;

    // A length taken from hostile data must not size the allocation beyond what the file holds.
    uint64_t want = length;
    LARGE_INTEGER size;
    if (GetFileSizeEx(file.Get(), &size) && size.QuadPart >= 0) {
        uint64_t total = static_cast<uint64_t>(size.QuadPart);
        uint64_t available = offset < total ? total - offset : 0;
        // Example: a 100-byte file, offset 90, length 20 gives want 10. The 10 bytes are read, but
        // the result is false because out.size() is not 20. If the size query fails, want stays
        // length.
        if (want > available) want = available;
    }
    return ReadUpTo(file.Get(), want, out) && out.size() == length;
}

} // namespace zv
