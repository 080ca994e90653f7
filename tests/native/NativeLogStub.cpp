// Stand-in for the engine log in the native build: same level test, and lines appended to
// the configured file so tests can read what was logged. Formats follow the Microsoft rules
// of the product ("%s" takes a wide string), translated to the C library's "%ls".
#include "engine/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>

namespace zv {

namespace {

// One mutex guards both settings. LogWrite takes it once through LogEnabled, formats without it,
// and takes it again only to append, so a SetLogOutput call made in between decides which file
// receives the line.
std::mutex g_lock;
int g_level = 0;
std::string g_path;

// Each wchar_t is encoded on its own as a code point of 1 to 4 bytes by its range. For example,
// U+00E9 falls in the two-byte branch: 0xC0|(0xE9>>6) gives 0xC3, and 0x80|(0xE9&0x3F) gives 0xA9.
std::string ToUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t wc : text) {
        const uint32_t c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Each character is copied. After a '%', copying goes on up to the first conversion letter, and an
// 'l' is put before an 's' that has no 'l' or 'h' modifier. So "%5s" becomes "%5ls", while "%ls",
// "%hs" and "%%" stay as written.
std::wstring ToCLibraryFormat(const wchar_t* format) {
    std::wstring out;
    for (const wchar_t* p = format; *p; ++p) {
        out += *p;
        if (*p != L'%') continue;
        bool hasLongModifier = false;
        for (++p; *p; ++p) {
            if (*p == L'l' || *p == L'h') hasLongModifier = true;
            if (*p == L's' && !hasLongModifier) out += L'l';
            out += *p;
            if (std::wcschr(L"diouxXeEfgGcspn%", *p)) break;
        }
        // When the string ends inside a conversion, p already points at the terminator, and the
        // outer ++p would step past it.
        if (!*p) break;
    }
    return out;
}

} // namespace

void SetLogOutput(int level, const std::wstring& path) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_level = level;
    g_path = ToUtf8(path);
}

// All three conditions must hold: a nonzero configured level, a message level no higher than it,
// and a path. With level 2 configured, levels 1 and 2 are written and 3 is not.
bool LogEnabled(int level) {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_level != 0 && level <= g_level && !g_path.empty();
}

void LogWrite(int level, const wchar_t* format, ...) {
    if (!LogEnabled(level)) return;
    wchar_t buffer[2048];
    va_list args;
    va_start(args, format);
    // vswprintf returns a negative count when the text does not fit in 2048 characters. A
    // terminator is then forced into the last slot so ToUtf8 stops inside the buffer.
    const int written = std::vswprintf(buffer, 2048, ToCLibraryFormat(format).c_str(), args);
    va_end(args);
    if (written < 0) buffer[2047] = L'\0';
    // Only levels 1 and 2 have their own tags; every other level is tagged as debug.
    const char* tag = level == 1 ? "ERR " : level == 2 ? "INFO" : "DBG ";
    const std::string line = std::string(tag) + " " + ToUtf8(buffer) + "\r\n";
    std::lock_guard<std::mutex> hold(g_lock);
    // The file is opened and closed for each line in binary append mode. The CRLF is written as
    // given, and the data is in the file before the lock is released.
    if (FILE* f = std::fopen(g_path.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

} // namespace zv
