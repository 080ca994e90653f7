/*
 * Implements the harness that drives the settings window in tests. The constructor builds a
 * scratch install folder with an optional settings file and can redirect the registry. It also
 * installs hooks that record message boxes, the open-file dialog's filter and Notepad starts,
 * answering them from the test's queue and fields. Register binds the class to the scratch folder
 * and OpenWindow then creates the window into state, the order Open keeps. Click, SetChecked and
 * Select send the messages a user's action would, PumpUntil and Preview run the thread's loop
 * until the window's work finishes, and the destructor waits out a running preview before
 * destroying the window and removing the hooks.
 */
#include "WindowHarness.h"

#include <commctrl.h>

#include <map>

#include "engine/Config.h"
#include "engine/StringUtil.h"
#include "settings/ChainEditor.h"
#include "settings/FileDialogSeam.h"
#include "settings/MessageBoxSeam.h"
#include "settings/NotepadSeam.h"
#include "shell/lib/Registration.h"

namespace zvtest {

std::string SampleIni()
{
    // Starts with the UTF-8 byte order mark. The .jpg line in [extensions] is commented out, .tif
    // and .emp have no line there, and .emp's catalog row has no handler column. .zvs appears only
    // in [extensions].
    return "\xEF\xBB\xBF; テスト用の設定\r\n"
           "[general]\r\n"
           "LogLevel = 0\r\n"
           "TimeoutMs = 120000\r\n"
           "\r\n"
           "[catalog]\r\n"
           "; 拡張子 = 表示名 | グループ | 既定のハンドラ\r\n"
           ".png = PNG 画像 | 画像 | wic\r\n"
           ".jpg = JPEG 画像 | 画像 | wic\r\n"
           ".zvv = テスト動画 | 動画 | video-mf, zvfake\r\n"
           ".tif = TIFF 画像 | 画像 | wic\r\n"
           ".emp = 空の形式 | 動画\r\n"
           ".avi = AVI 動画 | 動画 | decoder, video-mf\r\n"
           "\r\n"
           "[extensions]\r\n"
           ".png = wic\r\n"
           "; .jpg = wic\r\n"
           ".zvv = video-mf, zvfake\r\n"
           ".zvs = zvslow\r\n"
           ".avi = decoder, video-mf\r\n";
}

WindowHarness::WindowHarness(const std::string& iniText, bool redirectRegistry)
{
    // Made first so Register and everything the window writes land in the redirected roots;
    // without it redirect_ stays null and Register returns false.
    if (redirectRegistry) redirect_ = std::make_unique<RegistryRedirect>();
    installDir = dir.MakeDir(L"install");
    dir.Write(L"install\\Zentrove.dll", std::string("stand-in library"));
    iniPath = installDir + L"\\Zentrove.ini";
    if (iniText == "-")
        dir.Write(L"install\\Zentrove.ini", std::string());
    else if (!iniText.empty())
        dir.Write(L"install\\Zentrove.ini", iniText);

    // All three hooks capture this, so they are cleared in the destructor before the harness goes
    // away.
    SetMessageBoxHook([this](HWND, const std::wstring& text, UINT type) {
        boxes.push_back({text, type});
        // A queued answer is used once, in the order the boxes appear.
        if (!answers.empty()) {
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        }
        // MB_TYPEMASK drops icon and default-button flags, so MB_YESNO | MB_ICONQUESTION still
        // maps to IDNO and MB_OK | MB_ICONWARNING to IDOK.
        switch (type & MB_TYPEMASK) {
        case MB_YESNO: return IDNO;
        case MB_YESNOCANCEL:
        case MB_OKCANCEL: return IDCANCEL;
        default: return IDOK;
        }
    });
    // The filter is recorded even when the dialog is cancelled; returning false leaves path
    // untouched.
    SetOpenFileDialogHook([this](HWND, const std::wstring& filter, const std::wstring&, std::wstring& path) {
        dialogFilter = filter;
        if (dialogFile.empty()) return false;
        path = dialogFile;
        return true;
    });
    SetNotepadHook([this](HWND, const std::wstring& path) { notepadPaths.push_back(path); });
}

WindowHarness::~WindowHarness()
{
    if (state.window && IsWindow(state.window)) {
        // A running preview must hand its job back before the window goes.
        PumpUntil([this] { return !state.previewRunning; }, 180000);
        DestroyWindow(state.window);
    }
    // Dispatches whatever the destruction queued and drops a leftover quit message, so the next
    // test starts with an empty queue.
    TakeQuitMessage();
    SetMessageBoxHook(nullptr);
    SetOpenFileDialogHook(nullptr);
    SetNotepadHook(nullptr);
    zv::SetConfigPath(std::wstring());
}

bool WindowHarness::Register()
{
    // Short-circuit order means no registration is written unless the redirect exists and reports
    // ok.
    return redirect_ && redirect_->ok() && SUCCEEDED(zv::RegisterClsid(false, installDir + L"\\Zentrove.dll"));
}

bool WindowHarness::OpenWindow() { return OpenMainWindow(state, GetModuleHandleW(nullptr)); }

std::wstring WindowHarness::Text(int id) const
{
    HWND control = Control(id);
    // The buffer has room for the terminator; resizing to the count actually copied drops it, and
    // a failed read (0) gives an empty string.
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(control, text.data(), length + 1);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

void WindowHarness::Click(int id)
{
    // Sent synchronously with the control's handle as lParam, as a real BN_CLICKED carries, so the
    // handler has run by the time Click returns.
    SendMessageW(state.window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Control(id)));
}

int WindowHarness::ItemCount() const
{
    return static_cast<int>(SendMessageW(state.list, LVM_GETITEMCOUNT, 0, 0));
}

int WindowHarness::ItemOf(const std::wstring& ext) const
{
    // Compares column 0 only; the first matching item wins.
    for (int item = 0; item < ItemCount(); ++item) {
        if (ItemText(item, 0) == ext) return item;
    }
    return -1;
}

std::wstring WindowHarness::ItemText(int item, int subItem) const
{
    // Text longer than 1023 characters comes back cut; the zeroed buffer keeps the result
    // terminated.
    wchar_t buffer[1024] = {};
    LVITEMW lv = {};
    lv.iSubItem = subItem;
    lv.pszText = buffer;
    lv.cchTextMax = 1024;
    SendMessageW(state.list, LVM_GETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
    return buffer;
}

bool WindowHarness::Checked(int item) const
{
    const UINT s = static_cast<UINT>(
        SendMessageW(state.list, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_STATEIMAGEMASK));
    // In a checkbox list view state image 2 is the ticked box and 1 the empty one; the item's
    // other state bits are masked off before comparing.
    return (s & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

void WindowHarness::SetChecked(int item, bool checked)
{
    LVITEMW lv = {};
    lv.stateMask = LVIS_STATEIMAGEMASK;
    // Set through the list view so it sends its item-changed notification to the window, as a
    // click on the box would.
    lv.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
    SendMessageW(state.list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
}

void WindowHarness::Select(int item)
{
    LVITEMW lv = {};
    // Focus is set together with the selection so the item is both current and selected.
    lv.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    lv.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(state.list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
}

bool WindowHarness::PumpUntil(const std::function<bool()>& pred, DWORD timeoutMs)
{
    // Deadline on the 64-bit tick count, which does not wrap as GetTickCount does.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!pred()) {
        if (GetTickCount64() >= end) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The window is gone; keep the quit for TakeQuitMessage.
                PostQuitMessage(static_cast<int>(msg.wParam));
                // Returns the predicate's value now rather than looping until the timeout.
                return pred();
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Checked again before sleeping so a predicate met by the last message returns at once;
        // the wait wakes on new input or after 20 ms to retry.
        if (pred()) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    return true;
}

bool WindowHarness::Preview(const std::wstring& file)
{
    // Set before the click because the open-file dialog is shown while the click is handled; an
    // empty file makes the hook report a cancel.
    dialogFile = file;
    Click(kIdPreview);
    return PumpUntil([this] { return !state.previewRunning; });
}

std::wstring WindowHarness::IniText() const
{
    // The file is read as bytes and converted from UTF-8 so tests compare wide text.
    return zv::Utf8ToWide(ReadAllText(iniPath));
}

namespace {

std::map<UINT_PTR, std::function<void()>>& PendingActions()
{
    // Function-local static map from timer id to action, created on first use; with a null window
    // the id SetTimer returns is the only key.
    static std::map<UINT_PTR, std::function<void()>> actions;
    return actions;
}

void CALLBACK RunPendingAction(HWND, UINT, UINT_PTR id, DWORD)
{
    // Killed first so the action fires once. It is moved out and erased before it runs, so an
    // action that calls RunSoon or enters a modal loop cannot touch its own entry.
    KillTimer(nullptr, id);
    auto it = PendingActions().find(id);
    if (it == PendingActions().end()) return;
    std::function<void()> action = std::move(it->second);
    PendingActions().erase(it);
    action();
}

BOOL CALLBACK FindEditor(HWND hwnd, LPARAM param)
{
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    // Returning FALSE stops the enumeration at the first window of that class.
    if (std::wstring(name) == kHandlerEditClass) {
        *reinterpret_cast<HWND*>(param) = hwnd;
        return FALSE;
    }
    return TRUE;
}

} // namespace

void RunSoon(std::function<void()> action, UINT delayMs)
{
    // A failed SetTimer returns 0, and the action is then dropped without running.
    const UINT_PTR id = SetTimer(nullptr, 0, delayMs, RunPendingAction);
    if (id) PendingActions()[id] = std::move(action);
}

HWND FindEditorPopup()
{
    HWND found = nullptr;
    // Only top-level windows of this thread are enumerated, so a popup of another thread is not
    // found.
    EnumThreadWindows(GetCurrentThreadId(), FindEditor, reinterpret_cast<LPARAM>(&found));
    return found;
}

bool TakeQuitMessage()
{
    MSG msg;
    bool quit = false;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            quit = true;
            // The quit message is swallowed but draining goes on, so messages behind it are still
            // dispatched.
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return quit;
}

bool Contains(const std::wstring& text, const std::wstring& needle)
{
    return text.find(needle) != std::wstring::npos;
}

} // namespace zvtest
