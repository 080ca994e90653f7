// The engine's diagnostic log: one UTF-8 line per message, appended to the configured file.
// Declarations only and no Windows header, so that code built natively (the key-frame readers
// under sanitizers) can log through a stand-in.
#pragma once

#include <string>

namespace zv {

enum LogLevel : int {
    kLogOff = 0,
    kLogError = 1,
    kLogInfo = 2,
    kLogDebug = 3,
};

// Stores the level and the path (environment variables expanded). Called by the configuration
// load only, which has clamped the level to 0..3.
void SetLogOutput(int level, const std::wstring& path);

// Whether a message of this level would be written. Takes no lock.
bool LogEnabled(int level);

// Formats with Microsoft wide-printf rules (%s takes a wide string) and appends one line.
void LogWrite(int level, const wchar_t* format, ...);

} // namespace zv
