// Makes a new provider library or changed extension bindings take effect: ends COM surrogates,
// announces the association change, deletes Explorer's thumbnail cache and restarts Explorer.
// Blocking calls for the settings program's window thread; they report counts, never errors.
#pragma once

#include <cstdint>
#include <string>

namespace zv {

// Ends every "dllhost.exe" the user may end; waits 400 ms when it ended any.
int32_t TerminateSurrogates();
void NotifyAssocChanged();
// Deletes "thumbcache_*.db" in the user's Explorer folder; *found (may be null) gets how many
// were there, the result how many were deleted (Explorer keeps some open).
int32_t DeleteThumbnailCache(int32_t* found);
// Ends every "explorer.exe" and makes sure that one of this session runs again.
void RestartExplorer();

// The workers behind the functions above, taking the process name, folder and program that the
// public functions fix, so they can be exercised on stand-in processes and folders.
namespace refresh {

int32_t TerminateProcessesNamed(const std::wstring& exeName, uint32_t waitAfterMs);
int32_t DeleteCacheFiles(const std::wstring& dir, int32_t* found);

struct RestartTiming {
    uint32_t exitWaitMs;   // bound on waiting for the ended processes to go away
    uint32_t pollMs;       // pause before each look for a new instance
    uint32_t tries;        // looks before starting one ourselves
};
void RestartProcesses(const std::wstring& exeName, const std::wstring& programPath,
                      const RestartTiming& timing);

} // namespace refresh

} // namespace zv
