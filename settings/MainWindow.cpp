/*
 * Settings window for the provider. MainWndProc routes every message to the single MainWindow held
 * in g_current, and falls back to DefWindowProcW while that is null. OnCreate builds the child
 * controls. Reload reads the install state and the INI into doc, rows and groups. FillList mirrors
 * the rows into a grouped check-box list view whose item lParam is the row index. UpdateStatus
 * describes the install and Layout positions everything in DPI-scaled pixels. User check changes
 * flow back into rows through ReadChecks and set dirty, which OnClose uses to offer saving.
 * Scaling uses one process-wide DPI, refreshed from the window or the screen, whose queries tests
 * can replace.
 */
#include "settings/MainWindow.h"

#include <commctrl.h>

#include <cstdarg>
#include <cwchar>

#include "engine/Config.h"
#include "engine/StringUtil.h"
#include "settings/MessageBoxSeam.h"
#include "shell/lib/Registration.h"

namespace {

// The DPI that Sc scales by. It starts at 96 (scale 1:1) and changes only to a value DpiInRange
// accepts.
int g_dpi = 96;
// Created on the first UiFont call and then reused for every child control.
HFONT g_uiFont = nullptr;
// The window instance the procedure serves. OpenMainWindow sets it; the destructor and
// RunMainWindow clear it.
MainWindow* g_current = nullptr;

// Resolved at run time so the program still loads where user32 lacks GetDpiForWindow. Returns 0
// when the function is absent, and DpiInRange then rejects that 0.
int PlatformDpiForWindow(HWND window)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    auto fn = user32 ? reinterpret_cast<GetDpiForWindowFn>(
                           reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))
                     : nullptr;
    return fn ? static_cast<int>(fn(window)) : 0;
}

// Horizontal logical DPI of the whole screen, or 0 when no screen DC is available. The window
// argument is unused and exists only to match DpiQuery.
int PlatformScreenDpi(HWND)
{
    HDC screen = GetDC(nullptr);
    if (!screen) return 0;
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// Every DPI query goes through these pointers, so SetDpiQueriesForTest can substitute them.
DpiQuery g_dpiForWindow = PlatformDpiForWindow;
DpiQuery g_dpiForScreen = PlatformScreenDpi;

// Accepts 72 to 480 inclusive. Anything else, including the 0 a failed platform query returns,
// leaves g_dpi unchanged.
bool DpiInRange(int dpi) { return dpi >= 72 && dpi <= 480; }

// Changes only the state bits named by mask. The list uses it with LVIS_STATEIMAGEMASK to flip the
// check box image.
void SetItemState(HWND list, int item, UINT state, UINT mask)
{
    LVITEMW lv = {};
    lv.stateMask = mask;
    lv.state = state;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
}

// The list view reads the text during the call, so pointing at the string's own buffer is enough.
void SetSubItemText(HWND list, int item, int subItem, const std::wstring& text)
{
    LVITEMW lv = {};
    lv.iSubItem = subItem;
    lv.pszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&lv));
}

int ItemCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

// State image 1 is the unchecked box, 2 the checked one.
UINT CheckStateImage(bool checked) { return INDEXTOSTATEIMAGEMASK(checked ? 2 : 1); }

} // namespace

// ---- scaling ----

int Sc(int value) { return MulDiv(value, g_dpi, 96); }

int CurrentDpi() { return g_dpi; }

// Prefers the window's own DPI. When that is unavailable or out of range it falls back to the
// screen, and if that fails too g_dpi keeps its value. Example: window query 0, screen 144 gives
// g_dpi 144, so Sc(100) becomes 150.
void RefreshDpi(HWND window)
{
    const int forWindow = g_dpiForWindow(window);
    if (DpiInRange(forWindow)) {
        g_dpi = forWindow;
        return;
    }
    RefreshDpiFromScreen();
}

void RefreshDpiFromScreen()
{
    const int screen = g_dpiForScreen(nullptr);
    if (DpiInRange(screen)) g_dpi = screen;
}

// Null for either query restores the platform one, so (nullptr, nullptr) resets both.
void SetDpiQueriesForTest(DpiQuery forWindow, DpiQuery forScreen)
{
    g_dpiForWindow = forWindow ? forWindow : PlatformDpiForWindow;
    g_dpiForScreen = forScreen ? forScreen : PlatformScreenDpi;
}

// Returns the scale to 1:1 so one test's DPI does not leak into the next.
void ResetDpiForTest() { g_dpi = 96; }

// ---- shared helpers ----

std::wstring FormatW(const wchar_t* format, ...)
{
    // Output longer than 2047 characters is cut to fit.
    wchar_t buffer[2048];
    va_list args;
    va_start(args, format);
    const int written = _vsnwprintf(buffer, 2048, format, args);
    va_end(args);
    // A truncated result comes back as -1 without a terminator.
    buffer[written < 0 || written > 2047 ? 2047 : written] = L'\0';
    return buffer;
}

HFONT UiFont()
{
    // Cached after the first call, so the metrics are read only once per process.
    if (g_uiFont) return g_uiFont;
    // The structure as it was before iPaddedBorderWidth: accepted by every system since XP.
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = 504;
    static_assert(sizeof(NONCLIENTMETRICSW) >= 504, "NONCLIENTMETRICSW too small");
    // If the metrics call fails or the font cannot be created, the stock GUI font takes its place.
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 504, &metrics, 0))
        g_uiFont = CreateFontIndirectW(&metrics.lfMessageFont);
    if (!g_uiFont) g_uiFont = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    return g_uiFont;
}

// Each child starts at a placeholder 10x10 and is positioned later by Layout. WS_CHILD and
// WS_VISIBLE are always added, and the control id travels in the HMENU argument as Win32 requires
// for child windows.
HWND CreateChild(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, int id)
{
    HWND child = CreateWindowExW(0, className, text, style | WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                 parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)),
                                 nullptr);
    if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(UiFont()), TRUE);
    return child;
}

// Has the LogCallback signature, so installer messages land in this window's log with a two-space
// indent. A null context drops the message.
void LogIndented(void* context, const std::wstring& message)
{
    if (!context) return;
    static_cast<MainWindow*>(context)->Log(L"  " + message);
}

int CompareVersions(const std::wstring& a, const std::wstring& b)
{
    const std::vector<std::wstring> pa = zv::Split(a, L'.', true);
    const std::vector<std::wstring> pb = zv::Split(b, L'.', true);
    for (size_t i = 0; i < 4; ++i) {
        const int na = i < pa.size() ? _wtoi(pa[i].c_str()) : 0;
        const int nb = i < pb.size() ? _wtoi(pb[i].c_str()) : 0;
        if (na != nb) return na > nb ? 1 : -1;
    }
    return 0;
}

// A category not found in groups falls into group 0, so every row still gets a group.
int GroupIndexOf(const std::vector<std::wstring>& groups, const std::wstring& category)
{
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i] == category) return static_cast<int>(i);
    }
    return 0;
}

// Text for the "current owner" column. An empty clsid means Windows' default, and our own handler
// shows the product name. Otherwise it shows the name, or the clsid when the name is empty, cut to
// 27 characters plus an ellipsis when longer than 28. A suffix is added when inMachine is set.
std::wstring OwnerText(const std::wstring& clsid, const std::wstring& name, bool isOurs,
                       bool inMachine)
{
    if (clsid.empty()) return L"Windows 既定";
    if (isOurs) return L"Zentrove";
    std::wstring text = name.empty() ? clsid : name;
    if (text.size() > 28) text = text.substr(0, 27) + L"…";
    if (inMachine) text += L"（他ツール）";
    return text;
}

MainWindow* CurrentMainWindow() { return g_current; }

// ---- MainWindow ----

MainWindow::MainWindow() = default;

// Clears the global only when it still points here, so destroying another instance cannot detach
// the live window.
MainWindow::~MainWindow()
{
    if (g_current == this) g_current = nullptr;
}

// Runs inside CreateWindowExW via WM_CREATE. The window handle and DPI are set first because Sc
// and Layout use them. Controls are created in tab order.
void MainWindow::OnCreate(HWND hwnd)
{
    window = hwnd;
    RefreshDpi(hwnd);

    status = CreateChild(hwnd, L"STATIC", L"", 0, kIdStatus);
    installButton = CreateChild(hwnd, L"BUTTON", L"インストール", WS_TABSTOP, kIdInstall);
    uninstallButton = CreateChild(hwnd, L"BUTTON", L"アンインストール", WS_TABSTOP, kIdUninstall);
    hint = CreateChild(hwnd, L"STATIC",
                       L"サムネイルを表示したい形式にチェックを入れて［適用］を押してください。"
                       L"チェックを外した形式は Windows 既定の表示に戻ります。",
                       0, kIdHint);
    list = CreateChild(hwnd, L"SysListView32", L"",
                       WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, kIdList);
    // When the list cannot be created its styles and columns are skipped.
    if (list) {
        const DWORD ex = LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT |
                         LVS_EX_LABELTIP | LVS_EX_DOUBLEBUFFER;
        SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, ex, ex);
        struct Column { const wchar_t* text; int width; };
        const Column columns[] = {
            {L"拡張子", 78}, {L"形式", 228}, {L"ハンドラ", 172}, {L"現在の担当", 150}};
        for (int i = 0; i < 4; ++i) {
            LVCOLUMNW col = {};
            col.mask = LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
            col.cx = Sc(columns[i].width);
            col.pszText = const_cast<wchar_t*>(columns[i].text);
            col.iSubItem = i;
            SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
        }
    }
    CreateChild(hwnd, L"BUTTON", L"すべて選択", WS_TABSTOP, kIdAllOn);
    CreateChild(hwnd, L"BUTTON", L"すべて解除", WS_TABSTOP, kIdAllOff);
    CreateChild(hwnd, L"BUTTON", L"ハンドラを編集…", WS_TABSTOP, kIdEditChain);
    CreateChild(hwnd, L"BUTTON", L"既定に戻す", WS_TABSTOP, kIdDefaults);
    CreateChild(hwnd, L"BUTTON", L"INI を開く", WS_TABSTOP, kIdOpenIni);
    previewBox = CreateChild(hwnd, L"STATIC", L"", WS_BORDER | SS_OWNERDRAW, kIdPreviewBox);
    previewText = CreateChild(hwnd, L"STATIC",
                              L"下のボタンでファイルを選ぶと、\r\n実際のハンドラで作った画像を確認できます。",
                              0, kIdPreviewText);
    CreateChild(hwnd, L"BUTTON", L"ファイルを選んで確認", WS_TABSTOP, kIdPreview);
    CreateChild(hwnd, L"BUTTON", L"エクスプローラー再起動", WS_TABSTOP, kIdRestartExplorer);
    logBox = CreateChild(hwnd, L"EDIT", L"",
                         WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY, kIdLog);
    // The default limit of about 32K characters would drop the log of a long session.
    if (logBox) SendMessageW(logBox, EM_SETLIMITTEXT, 0, 0);
    applyButton = CreateChild(hwnd, L"BUTTON", L"適用", WS_TABSTOP | BS_DEFPUSHBUTTON, kIdApply);
    CreateChild(hwnd, L"BUTTON", L"閉じる", WS_TABSTOP, kIdClose);

    // Order matters: Reload supplies rows, groups, installState and iniPath, which FillList and
    // UpdateStatus read. Layout comes last, once every control id exists.
    Reload();
    FillList();
    UpdateStatus();
    Layout();

    Log(FormatW(L"Zentrove %s  (%s)", kWindowVersion, kWindowPublisher));
    Log(FormatW(L"設定ファイル: %s", iniPath.c_str()));
    // Rows are empty both when the INI could not be read and when it has no catalog.
    if (rows.empty()) Log(L"[catalog] が見つかりません。Zentrove.ini が古い可能性があります。");
}

void MainWindow::OnClose()
{
    // closing is set once a close is already waiting for a preview, so the save prompt is not
    // shown twice.
    if (dirty && !closing) {
        const int answer = ShowMessageBox(window, L"変更が適用されていません。保存しますか？",
                                          MB_YESNOCANCEL | MB_ICONQUESTION);
        // Cancel, or dismissing the box, keeps the window open.
        if (answer != IDYES && answer != IDNO) return;
        if (answer == IDYES) {
            Apply();
            // Apply leaves the changes unsaved when the save failed, was refused or its update
            // question was cancelled: the window stays so that nothing is lost.
            if (dirty) return;
        }
    }
    // While a preview job runs the window is hidden instead of destroyed, and a 60-second timer
    // destroys it later.
    if (previewRunning) {
        closing = true;
        ShowWindow(window, SW_HIDE);
        SetTimer(window, kTimerCloseWait, 60000, nullptr);
        return;
    }
    DestroyWindow(window);
}

// Appends by moving the caret to the end and replacing the empty selection, so earlier text is
// kept without resetting the control. It then scrolls the new line into view.
void MainWindow::Log(const std::wstring& text)
{
    if (!logBox) return;
    const int length = GetWindowTextLengthW(logBox);
    SendMessageW(logBox, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    const std::wstring line = text + L"\r\n";
    SendMessageW(logBox, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
    SendMessageW(logBox, EM_SCROLLCARET, 0, 0);
}

// On a failed parse rows is emptied but dirty is left as it was. Only a successful load clears
// dirty.
void MainWindow::Reload()
{
    installState = QueryInstallState();
    iniPath = GetIniPath();
    // Points the engine's config singleton at the same file the window edits before reloading it.
    zv::SetConfigPath(iniPath);
    zv::Config::Instance().Reload();
    if (!doc.Load(iniPath)) {
        docLoaded = false;
        Log(FormatW(L"INI を読めませんでした: %s", iniPath.c_str()));
        rows.clear();
        return;
    }
    docLoaded = true;
    rows = BuildCatalog(doc);
    groups = CollectCategories(rows);
    dirty = false;
}

void MainWindow::FillList()
{
    // Suppresses the LVN_ITEMCHANGED notifications caused by inserting and checking items, so they
    // are not taken as user edits.
    listNotify = false;
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    SendMessageW(list, LVM_REMOVEALLGROUPS, 0, 0);
    SendMessageW(list, LVM_ENABLEGROUPVIEW, TRUE, 0);
    for (size_t i = 0; i < groups.size(); ++i) {
        LVGROUP group = {};
        group.cbSize = sizeof(group);
        group.mask = LVGF_HEADER | LVGF_GROUPID | LVGF_STATE;
        group.pszHeader = const_cast<wchar_t*>(groups[i].c_str());
        // Group ids equal their index in groups, matching what GroupIndexOf returns.
        group.iGroupId = static_cast<int>(i);
        group.stateMask = LVGS_COLLAPSIBLE;
        group.state = LVGS_COLLAPSIBLE;
        SendMessageW(list, LVM_INSERTGROUP, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&group));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        LVITEMW lv = {};
        lv.mask = LVIF_TEXT | LVIF_PARAM | LVIF_GROUPID;
        lv.iItem = static_cast<int>(i);
        lv.pszText = const_cast<wchar_t*>(rows[i].ext.c_str());
        // Stores the row index so RowOfItem can map an item back to its row whatever its position
        // in the view.
        lv.lParam = static_cast<LPARAM>(i);
        lv.iGroupId = GroupIndexOf(groups, rows[i].category);
        const int item = static_cast<int>(
            SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&lv)));
        // A failed insert is skipped; later rows keep their own indexes in lParam.
        if (item < 0) continue;
        UpdateRow(item);
        SetItemState(list, item, CheckStateImage(rows[i].enabled), LVIS_STATEIMAGEMASK);
    }
    listNotify = true;
}

// Returns -1 when the item does not exist or its lParam is no longer a valid row index.
int MainWindow::RowOfItem(int item) const
{
    LVITEMW lv = {};
    lv.mask = LVIF_PARAM;
    lv.iItem = item;
    if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&lv))) return -1;
    if (lv.lParam < 0 || static_cast<size_t>(lv.lParam) >= rows.size()) return -1;
    return static_cast<int>(lv.lParam);
}

// Column 0 is set on insert. This refreshes columns 1 to 3 and queries the extension's current
// handler on every call.
void MainWindow::UpdateRow(int item)
{
    const int index = RowOfItem(item);
    if (index < 0) return;
    const CatalogItem& row = rows[static_cast<size_t>(index)];
    SetSubItemText(list, item, 1, row.label);
    SetSubItemText(list, item, 2, row.chain);
    const zv::HandlerInfo owner = zv::QueryExtensionHandler(row.ext);
    SetSubItemText(list, item, 3, OwnerText(owner.clsid, owner.name, owner.isOurs, owner.inMachine));
}

// Copies each item's check box back into rows. Any state image other than the unchecked one counts
// as enabled, including no image at all.
void MainWindow::ReadChecks()
{
    const int count = ItemCount(list);
    for (int item = 0; item < count; ++item) {
        const int index = RowOfItem(item);
        if (index < 0) continue;
        const UINT state = static_cast<UINT>(
            SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_STATEIMAGEMASK));
        rows[static_cast<size_t>(index)].enabled = (state & LVIS_STATEIMAGEMASK) != CheckStateImage(false);
    }
}

// Notifications stay off while every item is set, followed by one ReadChecks instead of one per
// item.
void MainWindow::SetAllChecks(bool checked)
{
    listNotify = false;
    const int count = ItemCount(list);
    for (int item = 0; item < count; ++item)
        SetItemState(list, item, CheckStateImage(checked), LVIS_STATEIMAGEMASK);
    listNotify = true;
    ReadChecks();
    dirty = true;
}

// Only rows from the catalog that have a default chain change. The check states are untouched.
void MainWindow::RestoreDefaults()
{
    if (ShowMessageBox(window,
                       L"[catalog] に書かれた既定のハンドラに戻します。\nチェックの状態はそのままです。よろしいですか？",
                       MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;
    for (CatalogItem& row : rows) {
        if (row.inCatalog && !row.defaultChain.empty()) row.chain = row.defaultChain;
    }
    const int count = ItemCount(list);
    for (int item = 0; item < count; ++item) UpdateRow(item);
    dirty = true;
    Log(L"ハンドラの割り当てを既定に戻しました。");
}

// An update is offered only when the registration is intact, this copy is not running from the
// install folder and its version is newer. Example: "1.3" against installed "1.2.9" compares 1=1,
// then 3>2, giving 1.
bool MainWindow::CanUpdate() const
{
    return installState.registered && !installState.dllMissing && !installState.runsFromInstallDir &&
           !installState.displayVersion.empty() &&
           CompareVersions(kWindowVersion, installState.displayVersion) > 0;
}

// Unlike CanUpdate, a missing DLL does not stop this warning.
bool MainWindow::IsOlderThanInstalled() const
{
    return installState.registered && !installState.runsFromInstallDir &&
           !installState.displayVersion.empty() &&
           CompareVersions(kWindowVersion, installState.displayVersion) < 0;
}

void MainWindow::UpdateStatus()
{
    const InstallState& s = installState;
    std::wstring text;
    if (s.registered && !s.dllMissing) {
        const std::wstring v = s.displayVersion.empty() ? std::wstring() : L" " + s.displayVersion;
        text = FormatW(L"インストール済み%s  %s\r\n登録中の拡張子: %d 件", v.c_str(),
                       s.installDir.c_str(), static_cast<int>(s.registeredCount));
    } else if (s.registered) {
        text = FormatW(L"登録が壊れています（DLL がありません）\r\n%s", s.dllPath.c_str());
    } else {
        text = L"まだインストールされていません\r\n［インストール］を押すと %LOCALAPPDATA%\\Programs\\Zentrove に入ります";
    }

    if (CanUpdate()) {
        text += FormatW(L"\r\n★ 新しい版 %s に更新できます。右上の［%s に更新］を押してください（設定は引き継ぎます）",
                        kWindowVersion, kWindowVersion);
    } else if (IsOlderThanInstalled()) {
        text += FormatW(L"\r\n※ この画面（%s）は、インストール済みの %s より古い版です", kWindowVersion,
                        s.displayVersion.c_str());
    } else {
        // Components are looked for in the install folder when registered, otherwise beside this
        // program.
        const std::wstring folder =
            s.registered && !s.installDir.empty() ? s.installDir : zv::ModuleDir();
        const bool decoder = zv::FileExists(zv::JoinPath(folder, L"ZentroveDecoder.exe"));
        const bool svg = zv::FileExists(zv::JoinPath(folder, L"ZentroveSvg.exe"));
        const wchar_t* remedy = s.registered ? L"（新しい ZIP から［再インストール］すると入ります）"
                                             : L"（ZIP の中身をすべて同じ場所に展開してください）";
        if (decoder && svg) {
            text += L"\r\n読み取り部品: あり（動画・画像・SVG）";
        } else if (decoder) {
            text += std::wstring(L"\r\n読み取り部品: SVG の部品がありません") + remedy;
        } else if (svg) {
            text += std::wstring(L"\r\n読み取り部品: 動画・画像の部品がありません") + remedy;
        } else {
            text += std::wstring(L"\r\n読み取り部品: なし") + remedy;
        }
        text += FindFfmpegOnPath().empty() ? L"　／　ffmpeg: なし（任意）" : L"　／　ffmpeg: あり";
    }
    text += FormatW(L"\r\n設定ファイル: %s", iniPath.c_str());
    SetWindowTextW(status, text.c_str());

    // Uninstall stays disabled while a preview runs.
    EnableWindow(uninstallButton, s.registered && !previewRunning);
    const std::wstring install = !s.registered ? std::wstring(L"インストール")
                                 : CanUpdate()  ? FormatW(L"%s に更新", kWindowVersion)
                                                : std::wstring(L"再インストール");
    SetWindowTextW(installButton, install.c_str());
}

// Example at 96 DPI with W=900: m=12, side=268, list width 900-36-268=596, status width
// 900-24-128-8=740.
void MainWindow::Layout()
{
    RECT client = {};
    GetClientRect(window, &client);
    const int W = client.right - client.left;
    const int H = client.bottom - client.top;
    const int m = Sc(12), g = Sc(6), side = Sc(268);
    auto place = [this](int id, int x, int y, int w, int h) {
        MoveWindow(GetDlgItem(window, id), x, y, w, h, TRUE);
    };

    place(kIdStatus, m, m, W - 2 * m - Sc(128) - Sc(8), Sc(74));
    place(kIdInstall, W - m - Sc(128), m, Sc(128), Sc(30));
    place(kIdUninstall, W - m - Sc(128), m + g + Sc(30), Sc(128), Sc(30));
    place(kIdHint, m, m + g + Sc(74), W - 2 * m, Sc(34));

    // The list starts below the status and hint rows: 12+6+74+34=126 at 96 DPI.
    const int top = m + g + Sc(74) + Sc(34);
    const int listW = W - 3 * m - side;
    // The list gets the height left after the button row, the log and the bottom buttons, but
    // never less than Sc(120).
    int listH = H - top - Sc(28) - Sc(96) - Sc(34) - 2 * (g + m);
    if (listH < Sc(120)) listH = Sc(120);
    place(kIdList, m, top, listW, listH);

    // The right column is built upward from the list's bottom: the restart button, then the
    // preview button, then the text, and the box fills what remains.
    const int px = 2 * m + listW;
    place(kIdRestartExplorer, px, top + listH - Sc(28), side, Sc(28));
    const int y10 = top + listH - 2 * Sc(28) - g;
    place(kIdPreview, px, y10, side, Sc(28));
    const int y17 = y10 - Sc(58) - g;
    place(kIdPreviewText, px, y17, side, Sc(58));
    // The box keeps at least Sc(80), even if it then overlaps the text below on a short window.
    int boxH = y17 - g - top;
    if (boxH < Sc(80)) boxH = Sc(80);
    place(kIdPreviewBox, px, top, side, boxH);

    const int row = top + listH + g;
    place(kIdAllOn, m, row, Sc(104), Sc(28));
    place(kIdAllOff, m + Sc(104) + g, row, Sc(104), Sc(28));
    place(kIdEditChain, m + 2 * Sc(104) + 2 * g, row, Sc(140), Sc(28));
    place(kIdDefaults, m + 2 * Sc(104) + Sc(140) + 3 * g, row, Sc(104), Sc(28));
    place(kIdOpenIni, m + 3 * Sc(104) + Sc(140) + 4 * g, row, Sc(104), Sc(28));

    const int log = row + Sc(28) + g;
    place(kIdLog, m, log, W - 2 * m, Sc(96));
    const int bottom = log + Sc(96) + g;
    // Apply and Close share the bottom row at height Sc(34)-Sc(4).
    place(kIdApply, W - m - 2 * Sc(108) - g, bottom, Sc(108), Sc(34) - Sc(4));
    place(kIdClose, W - m - Sc(108), bottom, Sc(108), Sc(34) - Sc(4));
}

// ---- window procedure and program loop ----

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MainWindow* w = g_current;
    if (!w) return DefWindowProcW(hwnd, message, wParam, lParam);

    switch (message) {
    case WM_CREATE:
        w->OnCreate(hwnd);
        return 0;
    case WM_SIZE:
        if (w->list) w->Layout();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        // The minimum size is scaled, e.g. 1350x960 at 144 DPI.
        info->ptMinTrackSize.x = Sc(900);
        info->ptMinTrackSize.y = Sc(640);
        return 0;
    }
    case WM_CLOSE:
        w->OnClose();
        return 0;
    case WM_DESTROY:
        // Ends the GetMessageW loop in RunMainWindow.
        PostQuitMessage(0);
        return 0;
    case WM_DRAWITEM:
        if (wParam == kIdPreviewBox) {
            w->DrawPreviewBox(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        }
        break;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header && header->idFrom == kIdList) {
            // Only user changes (listNotify true) count. Selection and focus changes also report
            // LVIF_STATE, so the XOR keeps just those that change the check image.
            if (header->code == LVN_ITEMCHANGED && w->listNotify) {
                const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
                if ((change->uChanged & LVIF_STATE) &&
                    ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK)) {
                    w->ReadChecks();
                    w->dirty = true;
                }
            } else if (header->code == NM_DBLCLK) {
                w->EditHandlers();
            }
        }
        break;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kIdAllOn: w->SetAllChecks(true); return 0;
        case kIdAllOff: w->SetAllChecks(false); return 0;
        case kIdDefaults: w->RestoreDefaults(); return 0;
        case kIdEditChain: w->EditHandlers(); return 0;
        case kIdApply: w->Apply(); return 0;
        // Close goes through WM_CLOSE so the unsaved-changes prompt applies to it as well.
        case kIdClose: SendMessageW(hwnd, WM_CLOSE, 0, 0); return 0;
        case kIdInstall: w->Install(); return 0;
        case kIdUninstall: w->Uninstall(); return 0;
        case kIdPreview: w->StartPreview(); return 0;
        case kIdOpenIni: w->OpenIniInNotepad(); return 0;
        case kIdRestartExplorer: w->RestartExplorerCommand(); return 0;
        default: break;
        }
        break;
    case WM_TIMER:
        // A progress tick that arrives after the preview has finished falls through to
        // DefWindowProcW.
        if (wParam == kTimerPreviewProgress && w->previewRunning) {
            w->OnPreviewProgress();
            return 0;
        }
        // The wait started by OnClose ends by destroying the window whatever the preview's state.
        if (wParam == kTimerCloseWait) {
            KillTimer(hwnd, kTimerCloseWait);
            DestroyWindow(hwnd);
            return 0;
        }
        break;
    case kMsgPreviewDone:
        // The message carries the finished job's pointer in lParam.
        w->OnPreviewDone(reinterpret_cast<PreviewJob*>(lParam));
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool OpenMainWindow(MainWindow& state, HINSTANCE instance)
{
    state.instance = instance;
    // Must be set before CreateWindowExW, because WM_CREATE is routed through g_current to
    // OnCreate.
    g_current = &state;

    INITCOMMONCONTROLSEX icc = {};
    icc.dwSize = sizeof(icc);
    icc.dwICC = ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&icc);

    // No window exists yet, so the initial window size is scaled by the screen DPI.
    RefreshDpiFromScreen();

    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    wc.hIconSm = wc.hIcon;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system color index plus one, as a class background brush requires.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kMainWindowClass;
    // A second window in the same process (tests) finds the class already there.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

    const std::wstring title = FormatW(L"Zentrove %s — サムネイル表示の設定", kWindowVersion);
    HWND hwnd = CreateWindowExW(0, kMainWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, Sc(980), Sc(700), nullptr, nullptr,
                                instance, nullptr);
    if (!hwnd) return false;
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    return true;
}

// On a first run with promptInstall it offers to install; otherwise it offers an update when
// CanUpdate. Declining the update logs where the button is.
void PromptAtStart(MainWindow& state, bool promptInstall)
{
    if (promptInstall && !state.installState.registered) {
        if (ShowMessageBox(state.window,
                           L"Zentrove はまだインストールされていません。\n\n今すぐインストールしますか？\n"
                           L"（管理者権限は不要です。あとで［インストール］からでも実行できます）",
                           MB_YESNO | MB_ICONQUESTION) == IDYES)
            state.Install();
    } else if (state.CanUpdate()) {
        const std::wstring question = FormatW(
            L"Zentrove %s がインストールされています。\n\nこの ZIP の %s に更新しますか？\n"
            L"（選んだ形式などの設定は、そのまま引き継がれます）",
            state.installState.displayVersion.c_str(), kWindowVersion);
        if (ShowMessageBox(state.window, question, MB_YESNO | MB_ICONQUESTION) == IDYES)
            state.Install();
        else
            state.Log(FormatW(L"更新はあとで、右上の［%s に更新］からできます。", kWindowVersion));
    }
}

int RunMainWindow(HINSTANCE instance, bool promptInstall)
{
    MainWindow state;
    if (!OpenMainWindow(state, instance)) {
        // Clears the global so it does not point at the local state after return.
        g_current = nullptr;
        return 1;
    }
    PromptAtStart(state, promptInstall);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // IsDialogMessageW provides Tab navigation and the default button. Messages it handles are
        // not dispatched again.
        if (!state.window || !IsDialogMessageW(state.window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // state is about to go out of scope, so no later message may reach it.
    g_current = nullptr;
    return 0;
}
