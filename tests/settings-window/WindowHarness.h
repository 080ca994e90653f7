// Drives the real settings window inside a test: a redirected registry with the provider class
// registered to a scratch install folder (whose "Zentrove.ini" the window then edits), answers
// for every message box, a chosen file for the open-file dialog, and helpers that send the
// window the messages a user's clicks would send.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "settings/MainWindow.h"
#include "support/TempDir.h"
#include "../shell/RegistryRedirect.h"

namespace zvtest {

// A settings file with three groups, enabled and switched-off rows and one row that only
// [extensions] names (UTF-8, CR LF). Its time limit is the longest: previews check pictures, not
// speed.
std::string SampleIni();

struct MessageBoxCall {
    std::wstring text;
    UINT type = 0;
};

class WindowHarness {
public:
    // iniText empty: no settings file at all; "-" : an empty (unloadable) file. Without
    // redirectRegistry the process's own registry is used (a throwaway prefix's).
    explicit WindowHarness(const std::string& iniText = SampleIni(), bool redirectRegistry = true);
    ~WindowHarness();
    WindowHarness(const WindowHarness&) = delete;
    WindowHarness& operator=(const WindowHarness&) = delete;

    // Registers the class to the scratch folder and opens the window; false on failure.
    bool Open() { return Register() && OpenWindow(); }
    bool Register();
    bool OpenWindow();

    MainWindow state;
    TempDir dir;
    std::wstring installDir;
    std::wstring iniPath;

    // Message boxes: every call is recorded; answers are taken from the queue, and when it is
    // empty a box is answered with its "safe" button (No, Cancel or OK), so nothing that needs
    // a Yes (an Explorer restart above all) ever runs by accident.
    std::vector<MessageBoxCall> boxes;
    std::deque<int> answers;
    // The open-file dialog: the filter it got and the file it returns (empty = cancelled).
    std::wstring dialogFilter;
    std::wstring dialogFile;
    // Notepad starts.
    std::vector<std::wstring> notepadPaths;

    HWND Window() const { return state.window; }
    HWND Control(int id) const { return GetDlgItem(state.window, id); }
    std::wstring Text(int id) const;
    std::wstring LogText() const { return Text(kIdLog); }
    bool Enabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }
    void Click(int id);

    int ItemCount() const;
    // Item index of an extension, -1 when the list does not show it.
    int ItemOf(const std::wstring& ext) const;
    std::wstring ItemText(int item, int subItem) const;
    bool Checked(int item) const;
    // Ticks or unticks as a click on the box would (the list notifies the window).
    void SetChecked(int item, bool checked);
    void Select(int item);

    // Runs the thread's messages until pred holds or timeoutMs passed; returns pred(). The default
    // outlasts the longest time limit a preview can have (120 s).
    bool PumpUntil(const std::function<bool()>& pred, DWORD timeoutMs = 180000);
    // Runs the preview on file and waits for its result.
    bool Preview(const std::wstring& file);

    std::wstring IniText() const;

private:
    std::unique_ptr<RegistryRedirect> redirect_;
};

// Calls action from a thread timer once the thread's message loop (a modal loop included)
// runs: the way a test acts inside a popup's own loop.
void RunSoon(std::function<void()> action, UINT delayMs = 50);

// The popup "ZentroveHandlerEdit" of this thread, or null.
HWND FindEditorPopup();

// Removes a quit message left in this thread's queue; true when there was one.
bool TakeQuitMessage();

// Whether the text contains the needle (both wide).
bool Contains(const std::wstring& text, const std::wstring& needle);

} // namespace zvtest
