/*
 * Runs a modal popup that edits one format row's handler chain. EditHandlers registers the window
 * class on first use and builds the popup and its controls. It stores a pointer to a
 * HandlerEditState on its own stack in GWLP_USERDATA, disables the main window, and pumps messages
 * until the popup is gone. HandlerEditProc reaches that state through the pointer: OK stores the
 * trimmed text and sets ok, and a double-click on the list appends a handler id. Once the loop
 * ends, the row changes only after OK with a non-empty chain.
 */
#include "settings/ChainEditor.h"

#include <commctrl.h>

#include "engine/HandlerRegistry.h"
#include "engine/StringUtil.h"
#include "settings/MainWindow.h"
#include "settings/MessageBoxSeam.h"

namespace {

// Set before RegisterClassExW is called, so a failed registration is not retried; CreateWindowExW
// then fails and EditHandlers returns early.
bool g_editClassTried = false;

HandlerEditState* StateOf(HWND hwnd)
{
    // Null until EditHandlers stores the state after CreateWindowExW returns, so messages sent
    // during creation go to DefWindowProcW.
    return reinterpret_cast<HandlerEditState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// The edit text as the popup reads it: at most 511 characters.
std::wstring ReadEditText(HWND edit)
{
    // Longer text is cut to 511 characters, so a chain longer than that is stored truncated.
    wchar_t buffer[512] = {};
    GetWindowTextW(edit, buffer, 512);
    return buffer;
}

std::wstring ListLine(HWND listBox, int index)
{
    const LRESULT length = SendMessageW(listBox, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == LB_ERR) return {};
    // LB_GETTEXTLEN does not count the terminator, hence the +1; the string is then cut to the
    // length LB_GETTEXT reports.
    std::wstring line(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT got = SendMessageW(listBox, LB_GETTEXT, static_cast<WPARAM>(index),
                                     reinterpret_cast<LPARAM>(line.data()));
    line.resize(got == LB_ERR ? 0 : static_cast<size_t>(got));
    return line;
}

void RegisterEditClass(HINSTANCE instance)
{
    if (g_editClassTried) return;
    g_editClassTried = true;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = HandlerEditProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour index plus one is the form Win32 accepts as a class background brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kHandlerEditClass;
    RegisterClassExW(&wc);
}

} // namespace

std::wstring AppendHandlerId(const std::wstring& editText, const std::wstring& line)
{
    std::wstring id = line;
    const size_t markerLength = wcslen(kUnavailableMarker);
    // The marker is removed only when it ends the line, leaving the bare handler id.
    if (id.size() >= markerLength && id.compare(id.size() - markerLength, markerLength, kUnavailableMarker) == 0)
        id.resize(id.size() - markerLength);
    std::wstring text = zv::Trim(editText);
    // For example, edit text " decoder " and line "ffmpeg" give "decoder, ffmpeg"; an empty edit
    // gives just "ffmpeg".
    if (!text.empty()) text += L", ";
    return text + id;
}

LRESULT CALLBACK HandlerEditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    HandlerEditState* state = StateOf(hwnd);
    if (!state) return DefWindowProcW(hwnd, message, wParam, lParam);

    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kIdEditOk:
            state->chain = zv::Trim(ReadEditText(state->edit));
            state->ok = true;
            // Destroying the popup makes IsWindow false, which ends the modal loop in
            // EditHandlers.
            DestroyWindow(hwnd);
            return 0;
        case kIdEditCancel:
            DestroyWindow(hwnd);
            return 0;
        case kIdEditHandlerList:
            // Only a double-click appends; other list notifications fall through to
            // DefWindowProcW.
            if (HIWORD(wParam) == LBN_DBLCLK) {
                HWND listBox = GetDlgItem(hwnd, kIdEditHandlerList);
                const LRESULT index = SendMessageW(listBox, LB_GETCURSEL, 0, 0);
                if (index != LB_ERR) {
                    const std::wstring text = AppendHandlerId(
                        ReadEditText(state->edit), ListLine(listBox, static_cast<int>(index)));
                    SetWindowTextW(state->edit, text.c_str());
                }
                return 0;
            }
            break;
        default:
            break;
        }
        break;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        // No quit message: the modal loop ends when the popup is gone, and a quit posted here
        // would reach the program's main loop and end the program.
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void MainWindow::EditHandlers()
{
    // Starting from -1 gives the first selected item in the list view.
    const int item = static_cast<int>(
        SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    if (item < 0) {
        ShowMessageBox(window, L"先に一覧から形式を選んでください。", MB_OK | MB_ICONINFORMATION);
        return;
    }
    const int index = RowOfItem(item);
    if (index < 0) return;

    HandlerEditState state;
    state.ext = rows[static_cast<size_t>(index)].ext;
    state.chain = rows[static_cast<size_t>(index)].chain;

    RegisterEditClass(instance);

    const int W = Sc(460), H = Sc(330);
    RECT owner = {};
    GetWindowRect(window, &owner);
    // Centres the popup over the main window: with an owner 900 wide at left 100 and W 460, x is
    // 100 + 220 = 320.
    const int x = owner.left + ((owner.right - owner.left) - W) / 2;
    const int y = owner.top + ((owner.bottom - owner.top) - H) / 2;
    const std::wstring title = state.ext + L" のハンドラ";
    HWND popup = CreateWindowExW(WS_EX_DLGMODALFRAME, kHandlerEditClass, title.c_str(),
                                 WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, x, y, W, H,
                                 window, nullptr, instance, nullptr);
    if (!popup) return;
    // Until this call StateOf returns null, so the window procedure does nothing of its own before
    // the state is attached.
    SetWindowLongPtrW(popup, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

    auto place = [](HWND control, int cx, int cy, int cw, int ch) {
        if (control) MoveWindow(control, cx, cy, cw, ch, TRUE);
    };
    place(CreateChild(popup, L"STATIC",
                      L"左から順に試し、最初に成功したものを採用します。\n"
                      L"カンマ区切りで複数書けます（例: decoder, video-mf, ffmpeg）。\n"
                      L"下の一覧をダブルクリックすると末尾に追加できます。",
                      0, kIdEditHelp),
          Sc(14), Sc(12), W - Sc(40), Sc(58));
    // The handle is kept in the state because the window procedure reads and writes this control.
    state.edit = CreateChild(popup, L"EDIT", state.chain.c_str(),
                             WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kIdEditChainText);
    place(state.edit, Sc(14), Sc(74), W - Sc(40), Sc(26));
    place(CreateChild(popup, L"STATIC", L"使えるハンドラ:", 0, 0), Sc(14), Sc(108), Sc(160), Sc(18));
    HWND listBox = CreateChild(popup, L"LISTBOX", nullptr,
                               WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY, kIdEditHandlerList);
    place(listBox, Sc(14), Sc(128), W - Sc(40), Sc(108));
    if (listBox) {
        zv::HandlerRegistry& registry = zv::HandlerRegistry::Instance();
        for (const std::wstring& id : registry.Names()) {
            zv::IThumbHandler* handler = registry.Find(id);
            std::wstring line = id;
            // A name with no handler object is listed without the marker.
            if (handler && !handler->IsAvailable()) line += kUnavailableMarker;
            SendMessageW(listBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
        }
    }
    place(CreateChild(popup, L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, kIdEditOk),
          W - Sc(210), Sc(246), Sc(90), Sc(28));
    place(CreateChild(popup, L"BUTTON", L"キャンセル", WS_TABSTOP, kIdEditCancel),
          W - Sc(112), Sc(246), Sc(90), Sc(28));

    // The controls were made visible at 0,0 in a visible popup and then moved; paint them anew
    // so no stale bits of that first place stay on screen.
    RedrawWindow(popup, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);

    EnableWindow(window, FALSE);
    SetFocus(state.edit);

    // Ends when the popup is gone. A quit that arrives meanwhile belongs to the whole program:
    // it is posted again for the main loop after the popup has been taken down.
    bool quit = false;
    int quitCode = 0;
    MSG msg;
    while (IsWindow(popup)) {
        // GetMessageW returns 0 for WM_QUIT and -1 on error; both cases end the loop below.
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        if (got < 0) break;
        // IsDialogMessageW handles Tab movement between the popup's controls; other messages are
        // dispatched as usual.
        if (!IsDialogMessageW(popup, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // After a quit or an error the popup still exists; it is destroyed here so no window keeps a
    // pointer to the stack state.
    if (IsWindow(popup)) DestroyWindow(popup);

    // Re-enabled before activation, since a disabled window cannot become the foreground window.
    EnableWindow(window, TRUE);
    SetForegroundWindow(window);
    if (quit) PostQuitMessage(quitCode);

    // Cancel, closing the popup, or an empty chain leaves the row unchanged; dirty marks the list
    // as having unsaved edits.
    if (state.ok && !state.chain.empty()) {
        rows[static_cast<size_t>(index)].chain = state.chain;
        UpdateRow(item);
        dirty = true;
        Log(FormatW(L"%s のハンドラを変更しました: %s", state.ext.c_str(), state.chain.c_str()));
    }
}
