#include "settings/FileDialogSeam.h"

#include <commdlg.h>

#include <utility>

namespace {
// Set only by tests, before the code under test runs; the window thread is the only caller.
OpenFileDialogHook& Hook()
{
    static OpenFileDialogHook hook;
    return hook;
}
} // namespace

bool ShowOpenFileDialog(HWND owner, const std::wstring& filter, const std::wstring& title,
                        std::wstring& path)
{
    if (Hook()) return Hook()(owner, filter, title, path);
    wchar_t file[520] = {};
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = 520;
    ofn.lpstrTitle = title.c_str();
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&ofn)) return false;
    path = file;
    return true;
}

void SetOpenFileDialogHook(OpenFileDialogHook hook) { Hook() = std::move(hook); }
