// Points the engine's configuration at an ini written into a temporary folder, with the log
// switched on into that folder, so a test can choose settings and read the log lines back.
// At scope end the log is switched off again and the folder deleted.
#pragma once

#include "support/TempDir.h"

#include <string>
#include <vector>

namespace zvtest {

class ScopedConfig {
public:
    // iniBody is UTF-8 ini text; "[general] loglevel" and "logfile" come before it, so they win.
    explicit ScopedConfig(const std::string& iniBody = std::string(), int logLevel = 3);
    ~ScopedConfig();
    ScopedConfig(const ScopedConfig&) = delete;
    ScopedConfig& operator=(const ScopedConfig&) = delete;

    const TempDir& Dir() const { return dir_; }
    std::wstring IniPath() const;
    std::wstring LogPath() const;

    // The log file's text (UTF-8) and its lines without the date, ids and level tag.
    std::string LogText() const;
    std::vector<std::string> LogMessages() const;
    // Whether some line's message contains the text.
    bool LogHas(const std::string& text) const;
    void ClearLog() const;

private:
    TempDir dir_;
};

// The ini text with every TimeoutMs at the top of its range: 60000 in [handler:pdf] and
// [handler:video-mf], 120000 elsewhere. Runs of real components are checked for what comes out,
// not for how fast, and must not fail on a busy machine.
std::string WithLongestTimeouts(const std::string& iniText);

} // namespace zvtest
