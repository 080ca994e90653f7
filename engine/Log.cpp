#include "engine/Log.h"

#include "engine/Holders.h"
#include "engine/StringUtil.h"

#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cwchar>

namespace zv {

namespace {

// The level and whether a path is set are read without the lock by every LogEnabled call.
std::atomic<int> g_level{0};
std::atomic<bool> g_hasPath{false};

// Read only under the lock. Switches the log off when the module's statics are torn down, so a
// line written by a later destructor is dropped instead of reading a freed string.
struct LogPath {
    std::wstring text;
    ~LogPath()
    {
        g_level.store(0);
        g_hasPath.store(false);
    }
};
LogPath g_path;

// Made by the first SetLogOutput and never deleted, so a late line during shutdown cannot
// touch a dead lock.
CriticalSection& LogLock()
{
    static CriticalSection* lock = new CriticalSection;
    return *lock;
}

const wchar_t* Tag(int level)
{
    switch (level) {
    case kLogError: return L"ERR ";
    case kLogInfo: return L"INFO";
    default: return L"DBG ";
    }
}

} // namespace

void SetLogOutput(int level, const std::wstring& path)
{
    std::wstring expanded = ExpandEnv(path);
    ScopedLock hold(LogLock());
    g_path.text = expanded;
    g_level.store(level);
    g_hasPath.store(!expanded.empty());
}

bool LogEnabled(int level)
{
    int configured = g_level.load(std::memory_order_relaxed);
    return configured != 0 && level <= configured && g_hasPath.load(std::memory_order_relaxed);
}

void LogWrite(int level, const wchar_t* format, ...)
{
    if (!LogEnabled(level) || !format) return;

    wchar_t message[2048];
    va_list args;
    va_start(args, format);
    // Microsoft semantics (%s is wide); on overflow it fills 2047 units and writes no NUL.
    _vsnwprintf(message, 2047, format, args);
    va_end(args);
    message[2047] = L'\0';

    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t line[2304];
    int n = _snwprintf(line, 2303, L"%04u-%02u-%02u %02u:%02u:%02u.%03u [%5lu/%5lu] %s %s\r\n",
                       now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                       now.wMilliseconds, GetCurrentProcessId(), GetCurrentThreadId(),
                       Tag(level), message);
    if (n < 0 || n > 2303) return;
    std::string utf8 = WideToUtf8(std::wstring(line, static_cast<size_t>(n)));
    if (utf8.empty()) return;

    ScopedLock hold(LogLock());
    // Append-only access makes each write land at the end even when other processes append too.
    UniqueHandle file(CreateFileW(g_path.text.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    WriteFile(file.Get(), utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

} // namespace zv
