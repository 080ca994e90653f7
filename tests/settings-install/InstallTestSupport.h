// Shared pieces of the installer tests: a scratch user profile (registry roots and shell folders
// redirected into a temporary folder), stand-in distribution folders and a message collector.
#pragma once

#include "shell/RegistryRedirect.h"
#include "support/TempDir.h"

#include <string>
#include <vector>

namespace zvtest {

// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE of this process point at scratch keys, and the user's
// local application data and Start-menu programs folders lie inside a temporary folder.
class ScratchProfile {
public:
    ScratchProfile();

    bool ok() const { return registry_.ok() && !dir_.Path().empty(); }
    std::wstring LocalAppData() const { return dir_.File(L"Local"); }
    std::wstring Programs() const { return dir_.File(L"Programs"); }
    std::wstring DefaultInstallDir() const { return LocalAppData() + L"\\Programs\\Zentrove"; }
    const TempDir& Dir() const { return dir_; }

private:
    RegistryRedirect registry_;
    TempDir dir_;
};

// Sets PATH until scope end.
class PathScope {
public:
    explicit PathScope(const std::wstring& path);
    ~PathScope();
    PathScope(const PathScope&) = delete;
    PathScope& operator=(const PathScope&) = delete;

private:
    bool had_ = false;
    std::wstring old_;
};

// The INI every stand-in distribution ships: two enabled extensions, one switched off, and the
// ffmpeg placeholder.
extern const char kShippedIni[];

// Fills folder with stand-in distribution files whose contents name the version.
void MakeDistribution(const std::wstring& folder, const std::string& version,
                      bool withIni = true);

void WriteText(const std::wstring& path, const std::string& text);
std::string ReadText(const std::wstring& path);

// Names of the files and folders directly in folder, sorted.
std::vector<std::wstring> ListEntries(const std::wstring& folder);

// A LogCallback that appends to the std::vector<std::wstring> its context points to.
void CollectMessage(void* context, const std::wstring& message);
bool HasMessage(const std::vector<std::wstring>& messages, const std::wstring& text);

} // namespace zvtest
