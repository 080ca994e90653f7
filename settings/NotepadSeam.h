#pragma once
// Starting Notepad on a file, with a seam so tests can see the call without a Notepad window.
#include <windows.h>

#include <functional>
#include <string>

// ShellExecuteW "open" of notepad.exe with the path as its parameters (unquoted: Notepad takes
// the rest of its command line as one file name); the result is not looked at.
void OpenInNotepad(HWND owner, const std::wstring& path);

// Test seam: while set, OpenInNotepad calls the hook instead. An empty function puts the real
// start back.
using NotepadHook = std::function<void(HWND owner, const std::wstring& path)>;
void SetNotepadHook(NotepadHook hook);
