#pragma once
// The settings window: its state, the DPI scaling rule, the shared helpers of the window and its
// popup (formatting, child controls, UI font), and the window's own list and status logic.
// The commands that reach beyond the window live in WindowActions.cpp, the handler-chain popup
// in ChainEditor.cpp and the preview test in PreviewTest.cpp; all run on the window thread.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Holders.h"
#include "settings/Catalog.h"
#include "settings/IniDocument.h"
#include "settings/InstallState.h"

// The version this window offers and compares against the installed one.
inline constexpr wchar_t kWindowVersion[] = ZV_PRODUCT_VERSION;
inline constexpr wchar_t kWindowPublisher[] = L"Veldspar";

inline constexpr wchar_t kMainWindowClass[] = L"ZentroveConfigWindow";
inline constexpr wchar_t kHandlerEditClass[] = L"ZentroveHandlerEdit";

// Control ids of the main window.
enum MainControlId : int {
    kIdList = 1001,
    kIdAllOn = 1002,
    kIdAllOff = 1003,
    kIdDefaults = 1004,
    kIdEditChain = 1005,
    kIdApply = 1006,
    kIdClose = 1007,
    kIdInstall = 1008,
    kIdUninstall = 1009,
    kIdPreview = 1010,
    kIdOpenIni = 1011,
    kIdRestartExplorer = 1012,
    kIdPreviewBox = 1013,
    kIdLog = 1014,
    kIdStatus = 1015,
    kIdHint = 1016,
    kIdPreviewText = 1017,
};

// Timers of the main window.
enum : UINT_PTR { kTimerPreviewProgress = 1, kTimerCloseWait = 2 };

// The preview worker's result message: lParam is the PreviewJob, wParam 0.
inline constexpr UINT kMsgPreviewDone = WM_APP + 1;

struct PreviewJob;

class MainWindow {
public:
    MainWindow();
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HINSTANCE instance = nullptr;
    HWND window = nullptr;
    HWND list = nullptr;
    HWND logBox = nullptr;
    HWND status = nullptr;
    HWND hint = nullptr;
    HWND previewText = nullptr;
    HWND previewBox = nullptr;
    HWND installButton = nullptr;
    HWND uninstallButton = nullptr;
    HWND applyButton = nullptr;
    IniDocument doc;
    std::wstring iniPath;
    std::vector<CatalogItem> rows;
    std::vector<std::wstring> groups;
    InstallState installState;
    zv::UniqueBitmap previewBitmap;
    uint32_t previewAlpha = 0;
    std::wstring previewPath;
    std::wstring route;
    uint64_t previewStartTick = 0;
    bool previewRunning = false;
    bool closing = false;
    bool applyingForInstall = false;
    bool dirty = false;
    bool listNotify = false;
    // The last Reload read the settings file: only then may Apply write the document back.
    bool docLoaded = false;

    // ---- the window itself (MainWindow.cpp) ----
    void OnCreate(HWND hwnd);
    void OnClose();
    void Log(const std::wstring& text);
    void Reload();
    void FillList();
    void UpdateRow(int item);
    void ReadChecks();
    void SetAllChecks(bool checked);
    void RestoreDefaults();
    void UpdateStatus();
    void Layout();
    bool CanUpdate() const;
    bool IsOlderThanInstalled() const;
    // The row index of a list item (its lParam), or -1 when it names no row.
    int RowOfItem(int item) const;

    // ---- commands beyond the window (WindowActions.cpp) ----
    void Apply();
    void Install();
    void Uninstall();
    void OpenIniInNotepad();
    void RestartExplorerCommand();

    // ---- handler-chain popup (ChainEditor.cpp) ----
    void EditHandlers();

    // ---- preview test (PreviewTest.cpp) ----
    void StartPreview();
    void OnPreviewProgress();
    void OnPreviewDone(PreviewJob* job);
    void DrawPreviewBox(const DRAWITEMSTRUCT& item) const;
    // Enables or disables the buttons that must not run during a preview.
    void EnablePreviewLockedButtons(bool enable);
};

// ---- scaling: every size and position is Sc of a value at 96 DPI ----
int Sc(int value);
int CurrentDpi();
// Takes the DPI from the window (GetDpiForWindow), else the screen, when it lies in 72..480.
void RefreshDpi(HWND window);
// The screen's LOGPIXELSX, when it lies in 72..480.
void RefreshDpiFromScreen();

// Test seam: replaces the two platform DPI readings (null puts the platform's back). A function
// returning 0 stands for "not available".
using DpiQuery = int (*)(HWND window);
void SetDpiQueriesForTest(DpiQuery forWindow, DpiQuery forScreen);
void ResetDpiForTest();  // back to 96, as at process start

// The platform's wide printf into 2048 characters; "%s" takes a wide string. Longer results
// are cut to 2047 characters.
std::wstring FormatW(const wchar_t* format, ...);

// The UI font: the system's message font, made on first use and kept for the process.
HFONT UiFont();

// A visible child control at 0,0 (10 by 10) with the UI font; null on failure.
HWND CreateChild(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, int id);

// The window's progress callback for Install and Uninstall: logs the message indented by two
// spaces into the MainWindow given as context.
void LogIndented(void* context, const std::wstring& message);

// 1, 0 or -1 comparing the first four dotted numbers of two versions.
int CompareVersions(const std::wstring& a, const std::wstring& b);

// The list group of a category: its index in groups, 0 when it is not there.
int GroupIndexOf(const std::vector<std::wstring>& groups, const std::wstring& category);

// The owner column's text for what QueryExtensionHandler reports.
std::wstring OwnerText(const std::wstring& clsid, const std::wstring& name, bool isOurs,
                       bool inMachine);

// The window procedure of "ZentroveConfigWindow".
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The MainWindow the window procedure serves, or null.
MainWindow* CurrentMainWindow();

// Runs the settings window until it is closed. promptInstall asks at start whether to install.
// Returns 0, or 1 when the window class or the window cannot be created.
int RunMainWindow(HINSTANCE instance, bool promptInstall);

// Steps of RunMainWindow, also used by tests that drive the window without its message loop:
// registers the class and creates and shows the window for state; false when either fails.
bool OpenMainWindow(MainWindow& state, HINSTANCE instance);
// The start-up question: install when asked for and not installed, else the update offer.
void PromptAtStart(MainWindow& state, bool promptInstall);
