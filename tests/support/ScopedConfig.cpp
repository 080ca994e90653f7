/*
 * Sets up and tears down a per-test configuration. The constructor writes Zentrove.ini into its
 * TempDir with a general section that logs into test.log in the same folder, points the engine at
 * that file and reloads. The destructor rewrites the ini with loglevel 0 and reloads before it
 * clears the path, so the last configuration the engine reads has the log off. The TempDir member
 * then removes the folder. The log helpers read test.log back and strip each line's prefix.
 * WithLongestTimeouts rewrites ini text line by line.
 */
#include "support/ScopedConfig.h"

#include "engine/Config.h"
#include "engine/StringUtil.h"

#include <windows.h>

#include <cctype>

namespace zvtest {

ScopedConfig::ScopedConfig(const std::string& iniBody, int logLevel)
{
    std::string text = "[general]\r\nloglevel = " + std::to_string(logLevel) + "\r\nlogfile = " +
                       zv::WideToUtf8(LogPath()) + "\r\n" + iniBody + "\r\n";
    dir_.Write(L"Zentrove.ini", text);
    // The path must be set before Reload, so that Reload reads this file.
    zv::SetConfigPath(IniPath());
    zv::Config::Instance().Reload();
}

ScopedConfig::~ScopedConfig()
{
    dir_.Write(L"Zentrove.ini", std::string("[general]\r\nloglevel = 0\r\n"));
    zv::Config::Instance().Reload();
    zv::SetConfigPath(std::wstring());
}

std::wstring ScopedConfig::IniPath() const { return dir_.File(L"Zentrove.ini"); }
std::wstring ScopedConfig::LogPath() const { return dir_.File(L"test.log"); }

std::string ScopedConfig::LogText() const { return ReadAllText(LogPath()); }

std::vector<std::string> ScopedConfig::LogMessages() const
{
    // "YYYY-MM-DD HH:MM:SS.mmm [pid/tid] TAG  message": the message starts after the tag.
    std::vector<std::string> messages;
    std::string text = LogText();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t bracket = line.find("] ");
        // The 7 characters are the "] " plus the tag field. For example, "[12/34] INF  hello"
        // gives "hello". A line without "] ", or one too short, is kept whole.
        if (bracket != std::string::npos && line.size() >= bracket + 7)
            messages.push_back(line.substr(bracket + 7));
        else if (!line.empty())
            messages.push_back(line);
        // Lines are split on CRLF only, so a bare LF stays inside a line.
        pos = end + 2;
    }
    return messages;
}

bool ScopedConfig::LogHas(const std::string& text) const
{
    for (const std::string& m : LogMessages()) {
        if (m.find(text) != std::string::npos) return true;
    }
    return false;
}

void ScopedConfig::ClearLog() const { DeleteFileW(LogPath().c_str()); }

std::string WithLongestTimeouts(const std::string& iniText)
{
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return text;
    };
    std::string out, section;
    for (size_t pos = 0; pos < iniText.size();) {
        size_t end = iniText.find('\n', pos);
        end = end == std::string::npos ? iniText.size() : end + 1;
        const std::string line = iniText.substr(pos, end - pos);
        pos = end;
        const size_t first = line.find_first_not_of(" \t");
        const size_t equals = line.find('=');
        if (first != std::string::npos && line[first] == '[') {
            // The section name is lowercased so the later comparisons ignore case.
            section = lower(line.substr(first + 1, line.find(']') - first - 1));
        } else if (equals != std::string::npos && first < equals) {
            // The key is trimmed of trailing blanks and compared in lowercase, so "TimeoutMs ="
            // and "timeoutms=" both match.
            const size_t keyEnd = line.find_last_not_of(" \t", equals - 1) + 1;
            if (lower(line.substr(first, keyEnd - first)) == "timeoutms") {
                // The cap depends on the current section, which is the last header seen above this
                // line.
                const bool minuteCap = section == "handler:pdf" || section == "handler:video-mf";
                const size_t bodyEnd = line.find_last_not_of("\r\n") + 1;
                // Keeps the key, the '=' and the line ending, and replaces only the value. For
                // example, "TimeoutMs = 5000\r\n" in [handler:pdf] becomes "TimeoutMs =
                // 60000\r\n".
                out += line.substr(0, equals + 1) + (minuteCap ? " 60000" : " 120000") + line.substr(bodyEnd);
                continue;
            }
        }
        out += line;
    }
    return out;
}

} // namespace zvtest
