// The engine's process-wide, read-only view of "Zentrove.ini". Read on first use and again when
// the file's write time changes (looked at no more than once every 2000 ms).
#pragma once

#include "engine/Holders.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zv {

// Path of the file that the next forced reload reads; empty = "Zentrove.ini" beside the module.
// Takes no lock: the settings program calls it on its window thread before Config::Reload.
void SetConfigPath(const std::wstring& path);

// Replaces the millisecond tick counter of the reload check (nullptr restores the system's).
// For tests only, so they can step over the 2000 ms window without sleeping.
using ConfigTickSource = uint64_t (*)();
void SetConfigTickSource(ConfigTickSource source);

class Config {
public:
    static Config& Instance();

    // Reads the file now, at the path set by SetConfigPath when one is set.
    void Reload();

    // Section names and keys may be given in any case.
    std::wstring GetString(const std::wstring& section, const std::wstring& key,
                           const std::wstring& defaultValue);
    int32_t GetInt(const std::wstring& section, const std::wstring& key, int32_t defaultValue);
    bool GetBool(const std::wstring& section, const std::wstring& key, bool defaultValue);

    int32_t MaxSize();             // pixels, 32..4096
    int32_t TimeoutMs();           // 1000..120000
    uint64_t MaxFileSizeBytes();   // 0 = no limit

    // Handler ids in chain order from the first entry of the extension that names any; the
    // extension may come with or without its dot.
    std::vector<std::wstring> HandlersForExtension(const std::wstring& extension);
    // Extensions whose entry names at least one handler, with their dot, in file order.
    std::vector<std::wstring> ListExtensions();
    std::vector<std::wstring> SectionKeys(const std::wstring& section);
    std::vector<std::wstring> SectionsWithPrefix(const std::wstring& prefix);

    // Full path of the file this object reads.
    std::wstring Path();

    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

private:
    using Entries = std::vector<std::pair<std::wstring, std::wstring>>;
    using Sections = std::map<std::wstring, Entries>;

    Config();
    ~Config() = default;

    void CheckReload();
    void Load();
    void LoadFile();
    const std::wstring* Find(const std::wstring& section, const std::wstring& key) const;

    CriticalSection lock_;
    Sections sections_;
    std::vector<std::wstring> sectionOrder_;
    uint64_t storedWriteTime_ = 0;
    uint64_t lastCheckTick_ = 0;
    std::wstring path_;
};

} // namespace zv
