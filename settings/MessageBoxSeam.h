#pragma once
// Every message box of the settings program goes through here: the caption is always
// "Zentrove", and tests can answer a box themselves (and read its text) instead of a user.
#include <windows.h>

#include <functional>
#include <string>

// Shows a message box with the caption "Zentrove"; returns the button pressed (IDOK, IDYES...).
int ShowMessageBox(HWND owner, const std::wstring& text, UINT type);

// Test seam: while a hook is set, ShowMessageBox calls it instead of showing anything and
// returns what it returns. An empty function puts the real message box back.
using MessageBoxHook = std::function<int(HWND owner, const std::wstring& text, UINT type)>;
void SetMessageBoxHook(MessageBoxHook hook);
