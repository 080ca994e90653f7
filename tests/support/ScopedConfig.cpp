#include "support/ScopedConfig.h"

#include "engine/Config.h"
#include "engine/StringUtil.h"

#include <windows.h>

namespace zvtest {

ScopedConfig::ScopedConfig(const std::string& iniBody, int logLevel)
{
    std::string text = "[general]\r\nloglevel = " + std::to_string(logLevel) + "\r\nlogfile = " +
                       zv::WideToUtf8(LogPath()) + "\r\n" + iniBody + "\r\n";
    dir_.Write(L"Zentrove.ini", text);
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
        if (bracket != std::string::npos && line.size() >= bracket + 7)
            messages.push_back(line.substr(bracket + 7));
        else if (!line.empty())
            messages.push_back(line);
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

} // namespace zvtest
