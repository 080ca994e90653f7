#pragma once
// The open-file dialog of the preview test, with a seam so tests can choose the file.
#include <windows.h>

#include <functional>
#include <string>

// Shows the platform's open-file dialog (file must exist, folder unchanged). filter is the
// dialog's double-NUL-terminated filter text. True with path set when a file was chosen.
bool ShowOpenFileDialog(HWND owner, const std::wstring& filter, const std::wstring& title,
                        std::wstring& path);

// Test seam: while set, ShowOpenFileDialog calls the hook instead of showing the dialog. An
// empty function puts the dialog back.
using OpenFileDialogHook = std::function<bool(HWND owner, const std::wstring& filter,
                                              const std::wstring& title, std::wstring& path)>;
void SetOpenFileDialogHook(OpenFileDialogHook hook);
