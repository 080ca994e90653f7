// The settings program's command line: the window, a silent or confirmed installer and
// uninstaller, and the last step of an uninstall run by the clean-up copy in the temporary folder.
#pragma once

#include "settings/InstallState.h"
#include "settings/Installer.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Keeps the thread's CoInitializeEx result; leaves the apartment only when entering succeeded.
class ComScope {
public:
    explicit ComScope(DWORD flags);
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    HRESULT Result() const { return hr_; }

private:
    HRESULT hr_;
};

// The LogCallback of the command-line roles: keeps only the latest message in the std::wstring
// that context points to (a null context is ignored).
void StoreMessage(void* context, const std::wstring& message);

struct CommandLineOptions {
    bool silent = false;
    bool install = false;
    bool uninstall = false;
    bool finish = false;
    bool help = false;          // the scan stopped at a help option
    std::wstring folder;        // the argument after "/finishuninstall"
    DWORD parentPid = 0;        // the argument after "/parentpid"
};

// Scans left to right; letter case does not matter; unknown arguments are ignored.
CommandLineOptions ParseCommandLine(const std::vector<std::wstring>& args);

// What the roles call, so tests can run every role without installing anything.
struct ProgramActions {
    std::function<InstallState()> queryInstallState;
    std::function<HRESULT(const std::wstring& target, LogCallback, void*)> install;
    std::function<HRESULT(bool deleteEverything, LogCallback, void*)> uninstall;
    std::function<int(const std::wstring& folder, DWORD parentPid)> finishUninstall;
    std::function<int(HINSTANCE, bool promptInstall)> runMainWindow;
};
ProgramActions DefaultProgramActions();

// Runs the one role the arguments (program path not included) choose; returns the exit code.
// Message boxes go through ShowMessageBox.
int RunCommandLine(HINSTANCE instance, const std::vector<std::wstring>& args,
                   const ProgramActions& actions);

// The whole program: enters a single-threaded apartment, splits the process's command line and
// runs RunCommandLine with the real actions.
int RunProgram(HINSTANCE instance);
