#pragma once
// The handler-chain popup "ZentroveHandlerEdit" that MainWindow::EditHandlers runs modally.
#include <windows.h>

#include <string>

// Control ids of the popup.
enum HandlerEditControlId : int {
    kIdEditChainText = 1101,
    kIdEditHandlerList = 1102,
    kIdEditOk = 1103,
    kIdEditCancel = 1104,
    kIdEditHelp = 1105,
};

// Appended in the id list to a handler that cannot run at present.
inline constexpr wchar_t kUnavailableMarker[] = L"   （今は使えません）";

// The popup's state, on EditHandlers' stack and reachable through GWLP_USERDATA.
struct HandlerEditState {
    std::wstring ext;
    std::wstring chain;  // the row's chain on entry; after OK the edited text, trimmed
    bool ok = false;
    HWND edit = nullptr;
};

LRESULT CALLBACK HandlerEditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The chain after a double-click on a list line: the trimmed edit text, ", " when it is not
// empty, then the line's handler id (the line without the unavailable marker).
std::wstring AppendHandlerId(const std::wstring& editText, const std::wstring& line);
