#include "settings/NotepadSeam.h"

#include <shellapi.h>

#include <utility>

namespace {
// Set only by tests, before the code under test runs; the window thread is the only caller.
NotepadHook& Hook()
{
    static NotepadHook hook;
    return hook;
}
} // namespace

void OpenInNotepad(HWND owner, const std::wstring& path)
{
    if (Hook()) {
        Hook()(owner, path);
        return;
    }
    ShellExecuteW(owner, L"open", L"notepad.exe", path.c_str(), nullptr, SW_SHOWNORMAL);
}

void SetNotepadHook(NotepadHook hook) { Hook() = std::move(hook); }
