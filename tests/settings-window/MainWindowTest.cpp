// The main window: its helpers as logic, and the real window driven with messages.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include "WindowHarness.h"
#include "engine/StringUtil.h"
#include "shell/lib/Registration.h"

using namespace zvtest;

namespace {

int Dpi144(HWND) { return 144; }
int Dpi500(HWND) { return 500; }
int Dpi60(HWND) { return 60; }
int NoDpi(HWND) { return 0; }

// Restores the platform DPI readings and 96 DPI after a test that changed them.
struct DpiScope {
    // The destructor still runs when an ASSERT leaves the test early, so later tests start again
    // at 96 with the platform readings.
    DpiScope(DpiQuery forWindow, DpiQuery forScreen) { SetDpiQueriesForTest(forWindow, forScreen); }
    ~DpiScope()
    {
        SetDpiQueriesForTest(nullptr, nullptr);
        ResetDpiForTest();
    }
};

RECT ChildRect(HWND parent, HWND child)
{
    RECT r = {};
    // GetWindowRect gives screen coordinates, and MapWindowPoints from the desktop (nullptr)
    // converts both corners, read as two POINTs, into the parent's client coordinates.
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Width and height are compared rather than right and bottom, so a failure names the size that is
// off.
void ExpectRect(const RECT& r, int x, int y, int w, int h, const char* what)
{
    EXPECT_EQ(r.left, x) << what;
    EXPECT_EQ(r.top, y) << what;
    EXPECT_EQ(r.right - r.left, w) << what;
    EXPECT_EQ(r.bottom - r.top, h) << what;
}

// Tests write DisplayVersion under this key in HKEY_CURRENT_USER to set the installed version the
// window reads.
const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zentrove";

} // namespace

TEST(SettingsHelpers, CompareVersionsLooksAtFourNumbers)
{
    struct Case { const wchar_t* a; const wchar_t* b; int expected; };
    const Case cases[] = {
        {L"1.3.1", L"1.3", 1},
        {L"1.3.1", L"1.3.1.0", 0},
        {L"1.3.1", L"1.10", -1},
        {L"1.3.1.0.7", L"1.3.1.0.2", 0},  // fifth and later pieces are ignored
        {L"1.3.1", L" 1 . 3 . 1 ", 0},
        {L"2", L"1.99.99", 1},
        {L"1.3.1", L"", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.expected) << zv::WideToUtf8(c.b);
}

TEST(SettingsHelpers, FormatWTakesWideStringsAndCutsAt2047)
{
    EXPECT_EQ(FormatW(L"%s に更新 (%d)", L"1.3.1", 7), L"1.3.1 に更新 (7)");
    // %08lX pads the unsigned long to eight upper-case hex digits.
    EXPECT_EQ(FormatW(L"hr=0x%08lX", static_cast<unsigned long>(0x80004001)), L"hr=0x80004001");
    const std::wstring longText(3000, L'あ');
    // A 3000-character argument comes back as exactly its first 2047 characters.
    const std::wstring cut = FormatW(L"%s", longText.c_str());
    EXPECT_EQ(cut.size(), 2047u);
    EXPECT_EQ(cut, longText.substr(0, 2047));
}

TEST(SettingsHelpers, ScScalesFromTheDpiInRangeOnly)
{
    DpiScope scope(Dpi144, NoDpi);
    RefreshDpi(nullptr);
    EXPECT_EQ(CurrentDpi(), 144);
    // At 144 DPI the factor is 144/96 = 1.5, so 980 becomes 1470 and 12 becomes 18.
    EXPECT_EQ(Sc(980), 1470);
    EXPECT_EQ(Sc(12), 18);

    // Outside 72..480 the window's value is passed over and the screen's is looked at; when
    // both are out of range the DPI stays.
    SetDpiQueriesForTest(Dpi500, Dpi60);
    // Window 500 and screen 60 are both out of range, so the 144 read before stays.
    RefreshDpi(nullptr);
    EXPECT_EQ(CurrentDpi(), 144);
    SetDpiQueriesForTest(NoDpi, Dpi144);
    // Resetting to 96 first shows that the 144 which follows comes from the screen reading, since
    // the window's 0 is passed over.
    ResetDpiForTest();
    RefreshDpi(nullptr);
    EXPECT_EQ(CurrentDpi(), 144);
    ResetDpiForTest();
    SetDpiQueriesForTest(Dpi500, Dpi500);
    // Both readings are 500, so after the reset the DPI stays at 96.
    RefreshDpiFromScreen();
    EXPECT_EQ(CurrentDpi(), 96);
}

TEST(SettingsHelpers, GroupOfACategoryIsItsIndexElseTheFirst)
{
    const std::vector<std::wstring> groups = {L"画像", L"動画", L"その他（INI に直接書かれたもの）"};
    // The position of an exact match is returned; an unknown name, a trailing space or an empty
    // list all fall back to 0.
    EXPECT_EQ(GroupIndexOf(groups, L"画像"), 0);
    EXPECT_EQ(GroupIndexOf(groups, L"動画"), 1);
    EXPECT_EQ(GroupIndexOf(groups, L"その他（INI に直接書かれたもの）"), 2);
    EXPECT_EQ(GroupIndexOf(groups, L"動画 "), 0);   // exact comparison
    EXPECT_EQ(GroupIndexOf(groups, L"未知"), 0);
    EXPECT_EQ(GroupIndexOf({}, L"画像"), 0);
}

TEST(SettingsHelpers, OwnerTextNamesWhoShowsTheThumbnail)
{
    const std::wstring name28(28, L'x');
    const std::wstring name29 = name28 + L"y";
    // An empty first argument gives the Windows default text, both flags set give the program's
    // own name whatever the rest, and otherwise the second argument is shown, or the first when
    // the second is empty.
    EXPECT_EQ(OwnerText(L"", L"", false, false), L"Windows 既定");
    EXPECT_EQ(OwnerText(L"{A}", L"Other", true, true), L"Zentrove");
    EXPECT_EQ(OwnerText(L"{A}", L"Other", false, false), L"Other");
    EXPECT_EQ(OwnerText(L"{A}", L"", false, false), L"{A}");
    EXPECT_EQ(OwnerText(L"{A}", name28, false, false), name28);
    // 28 characters fit; at 29 the name is cut to 27 and an ellipsis is added, so the column text
    // stays 28 long.
    EXPECT_EQ(OwnerText(L"{A}", name29, false, false), name28.substr(0, 27) + L"…");
    // The fourth argument alone appends the other-tool suffix to the name.
    EXPECT_EQ(OwnerText(L"{A}", L"Other", false, true), L"Other（他ツール）");
}

TEST(SettingsWindow, ListShowsEveryFormatWithItsChainCheckAndOwner)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    const wchar_t* title = L"Zentrove 1.3.1 — サムネイル表示の設定";
    wchar_t text[256] = {};
    GetWindowTextW(h.Window(), text, 256);
    EXPECT_STREQ(text, title);

    struct Row { const wchar_t* ext; const wchar_t* label; const wchar_t* chain; bool checked; };
    const Row expected[] = {
        {L".png", L"PNG 画像", L"wic", true},
        {L".jpg", L"JPEG 画像", L"wic", false},
        {L".zvv", L"テスト動画", L"video-mf, zvfake", true},
        {L".tif", L"TIFF 画像", L"wic", false},
        {L".emp", L"空の形式", L"", false},
        {L".avi", L"AVI 動画", L"decoder, video-mf", true},
        {L".zvs", L".zvs", L"zvslow", true},
    };
    // The seven rows come in this fixed order, and the owner column reads the Windows default for
    // each because no other handler is registered yet.
    ASSERT_EQ(h.ItemCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(h.ItemText(i, 0), expected[i].ext);
        EXPECT_EQ(h.ItemText(i, 1), expected[i].label);
        EXPECT_EQ(h.ItemText(i, 2), expected[i].chain);
        EXPECT_EQ(h.ItemText(i, 3), L"Windows 既定");
        EXPECT_EQ(h.Checked(i), expected[i].checked) << i;
    }
    EXPECT_EQ(h.state.groups, (std::vector<std::wstring>{L"画像", L"動画", L"その他（INI に直接書かれたもの）"}));
    EXPECT_FALSE(h.state.dirty);

    // The column titles.
    HWND header = reinterpret_cast<HWND>(SendMessageW(h.state.list, LVM_GETHEADER, 0, 0));
    // LVM_GETHEADER returns the list's header control, whose items hold the column titles.
    const wchar_t* columns[] = {L"拡張子", L"形式", L"ハンドラ", L"現在の担当"};
    for (int i = 0; i < 4; ++i) {
        wchar_t name[64] = {};
        HDITEMW item = {};
        item.mask = HDI_TEXT;
        item.pszText = name;
        item.cchTextMax = 64;
        // HDM_GETITEMW with HDI_TEXT copies each title into name, up to 64 characters including
        // the terminator.
        SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        EXPECT_STREQ(name, columns[i]);
    }

    const std::wstring log = h.LogText();
    // The log opens with the version line followed by the settings-file path.
    EXPECT_TRUE(Contains(log, L"Zentrove 1.3.1  (Veldspar)\r\n設定ファイル: " + h.iniPath + L"\r\n"));
    EXPECT_FALSE(Contains(log, L"[catalog] が見つかりません"));
    EXPECT_EQ(h.Text(kIdHint),
              L"サムネイルを表示したい形式にチェックを入れて［適用］を押してください。チェックを外した形式は Windows 既定の表示に戻ります。");
    EXPECT_EQ(h.Text(kIdPreviewText), L"下のボタンでファイルを選ぶと、\r\n実際のハンドラで作った画像を確認できます。");
}

TEST(SettingsWindow, OwnerColumnNamesAnotherRegisteredHandler)
{
    WindowHarness h;
    // Another program's handler for .jpg, registered for this user.
    const std::wstring other = L"{11111111-2222-3333-4444-555555555555}";
    // The CLSID name is written before Open but the shellex binding after it, so the later
    // FillList must reread the registry for the owner column to change.
    ASSERT_EQ(zv::RegWriteString(HKEY_CURRENT_USER, L"SOFTWARE\\Classes\\CLSID\\" + other, nullptr,
                                 L"Some Other Thumbnailer"), ERROR_SUCCESS);
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(zv::RegWriteString(HKEY_CURRENT_USER, zv::ShellExKeyPath(L".jpg"), nullptr, other), ERROR_SUCCESS);
    // A machine-wide one with a long name and none for this user.
    const std::wstring machine = L"{66666666-2222-3333-4444-555555555555}";
    ASSERT_EQ(zv::RegWriteString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\" + machine, nullptr,
                                 L"A Thumbnail Handler With A Long Name"), ERROR_SUCCESS);
    ASSERT_EQ(zv::RegWriteString(HKEY_LOCAL_MACHINE, zv::ShellExKeyPath(L".tif"), nullptr, machine), ERROR_SUCCESS);
    // Trace for .tif: the 36-character machine-wide name is cut to its first 27 characters, ending
    // in a space, plus an ellipsis, and then gets the other-tool suffix.
    h.state.FillList();
    EXPECT_EQ(h.ItemText(h.ItemOf(L".jpg"), 3), L"Some Other Thumbnailer");
    EXPECT_EQ(h.ItemText(h.ItemOf(L".tif"), 3), L"A Thumbnail Handler With A …（他ツール）");
    EXPECT_EQ(h.ItemText(h.ItemOf(L".png"), 3), L"Windows 既定");
}

TEST(SettingsWindow, TickingMarksTheWindowDirtyButFillingAndAllOnOffDoNotByThemselves)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    EXPECT_FALSE(h.state.dirty);
    h.state.FillList();  // sets every box while the list is filled
    EXPECT_FALSE(h.state.dirty);

    const int jpg = h.ItemOf(L".jpg");
    // SetChecked acts like a user tick, unlike FillList setting the boxes itself, so dirty turns
    // on and rows[1], the .jpg row, follows the check.
    h.SetChecked(jpg, true);
    EXPECT_TRUE(h.state.dirty);
    EXPECT_TRUE(h.state.rows[1].enabled);

    // dirty is cleared by hand so the next check shows that All off sets it on its own.
    h.state.dirty = false;
    h.Click(kIdAllOff);
    EXPECT_TRUE(h.state.dirty);
    for (int i = 0; i < h.ItemCount(); ++i) EXPECT_FALSE(h.Checked(i));
    for (const CatalogItem& row : h.state.rows) EXPECT_FALSE(row.enabled);
    h.Click(kIdAllOn);
    for (const CatalogItem& row : h.state.rows) EXPECT_TRUE(row.enabled);
}

TEST(SettingsWindow, RestoreDefaultsAsksAndPutsBackTheCatalogChains)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    const int zvv = h.ItemOf(L".zvv");
    // rows[2] is .zvv; UpdateRow redraws its list line from the changed data before the defaults
    // are put back.
    h.state.rows[2].chain = L"wic";
    h.state.UpdateRow(zvv);
    ASSERT_EQ(h.ItemText(zvv, 2), L"wic");

    h.Click(kIdDefaults);  // answered Cancel
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].text, L"[catalog] に書かれた既定のハンドラに戻します。\nチェックの状態はそのままです。よろしいですか？");
    // MB_TYPEMASK keeps only the button set, ignoring the icon and default-button bits.
    EXPECT_EQ(h.boxes[0].type & MB_TYPEMASK, static_cast<UINT>(MB_OKCANCEL));
    EXPECT_EQ(h.ItemText(zvv, 2), L"wic");
    EXPECT_FALSE(h.state.dirty);

    // Answers queued in h.answers go to the next message boxes in order.
    h.answers.push_back(IDOK);
    h.Click(kIdDefaults);
    EXPECT_EQ(h.ItemText(zvv, 2), L"video-mf, zvfake");
    EXPECT_EQ(h.ItemText(h.ItemOf(L".zvs"), 2), L"zvslow");  // not in [catalog]: kept
    // Putting the defaults back leaves the ticks alone but still marks the window dirty.
    EXPECT_TRUE(h.Checked(zvv));
    EXPECT_TRUE(h.state.dirty);
    EXPECT_TRUE(Contains(h.LogText(), L"ハンドラの割り当てを既定に戻しました。\r\n"));
}

TEST(SettingsWindow, StatusTellsTheInstallStateAndWhatTheInstallButtonDoes)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    const std::wstring status = h.Text(kIdStatus);
    // rfind at position 0 matches only at the start, so this checks that the status begins with
    // these lines.
    EXPECT_EQ(status.rfind(L"インストール済み  " + h.installDir + L"\r\n登録中の拡張子: 0 件\r\n読み取り部品: なし（新しい ZIP から［再インストール］すると入ります）　／　ffmpeg: ", 0), 0u)
        << zv::WideToUtf8(status);
    EXPECT_TRUE(Contains(status, L"\r\n設定ファイル: " + h.iniPath));
    EXPECT_EQ(h.Text(kIdInstall), L"再インストール");
    EXPECT_TRUE(h.Enabled(kIdUninstall));
}

TEST(SettingsWindow, AnOlderInstalledVersionIsOfferedTheUpdate)
{
    WindowHarness h;
    // 1.3 is older than this window's 1.3.1, so the update path is offered.
    ASSERT_EQ(zv::RegWriteString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", L"1.3"), ERROR_SUCCESS);
    ASSERT_TRUE(h.Open());
    EXPECT_TRUE(h.state.CanUpdate());
    const std::wstring status = h.Text(kIdStatus);
    EXPECT_EQ(status.rfind(L"インストール済み 1.3  " + h.installDir, 0), 0u) << zv::WideToUtf8(status);
    EXPECT_TRUE(Contains(status, L"\r\n★ 新しい版 1.3.1 に更新できます。右上の［1.3.1 に更新］を押してください（設定は引き継ぎます）\r\n設定ファイル: "));
    EXPECT_EQ(h.Text(kIdInstall), L"1.3.1 に更新");

    // The start offer, answered No.
    PromptAtStart(h.state, false);
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].text, L"Zentrove 1.3 がインストールされています。\n\nこの ZIP の 1.3.1 に更新しますか？\n（選んだ形式などの設定は、そのまま引き継がれます）");
    EXPECT_TRUE(Contains(h.LogText(), L"更新はあとで、右上の［1.3.1 に更新］からできます。\r\n"));
}

TEST(SettingsWindow, ANewerInstalledVersionIsNotedAndNeverOfferedAsUpdate)
{
    WindowHarness h;
    // 1.10 compares above 1.3.1 because 10 > 3 piecewise, so this window is the older one.
    ASSERT_EQ(zv::RegWriteString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", L"1.10"), ERROR_SUCCESS);
    ASSERT_TRUE(h.Open());
    EXPECT_FALSE(h.state.CanUpdate());
    EXPECT_TRUE(h.state.IsOlderThanInstalled());
    EXPECT_TRUE(Contains(h.Text(kIdStatus), L"\r\n※ この画面（1.3.1）は、インストール済みの 1.10 より古い版です\r\n"));
    EXPECT_EQ(h.Text(kIdInstall), L"再インストール");
    PromptAtStart(h.state, false);
    // A newer install brings no start question at all.
    EXPECT_TRUE(h.boxes.empty());
}

TEST(SettingsWindow, ARegistrationWhoseLibraryIsGoneIsShownBroken)
{
    WindowHarness h;
    ASSERT_EQ(zv::RegWriteString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", L"1.3"), ERROR_SUCCESS);
    // Registering and then deleting the DLL leaves a registration whose library file is gone.
    ASSERT_TRUE(h.Register());
    ASSERT_TRUE(DeleteFileW((h.installDir + L"\\Zentrove.dll").c_str()));
    ASSERT_TRUE(h.OpenWindow());
    const std::wstring status = h.Text(kIdStatus);
    EXPECT_EQ(status.rfind(L"登録が壊れています（DLL がありません）\r\n" + h.installDir + L"\\Zentrove.dll\r\n", 0), 0u)
        << zv::WideToUtf8(status);
    // Even with the older 1.3 recorded, the broken registration is not offered the update.
    EXPECT_FALSE(h.state.CanUpdate());
    EXPECT_EQ(h.Text(kIdInstall), L"再インストール");
}

TEST(SettingsWindow, AtHighDpiTheWindowAndItsControlsScale)
{
    DpiScope scope(Dpi144, Dpi144);
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    RECT r = {};
    GetWindowRect(h.Window(), &r);
    // 1470 by 1050 is 980 by 700 scaled by 1.5.
    EXPECT_EQ(r.right - r.left, 1470);
    EXPECT_EQ(r.bottom - r.top, 1050);

    RECT client = {};
    GetClientRect(h.Window(), &client);
    const int W = client.right, H = client.bottom;
    // At 144 DPI: margin 18, gap 9, preview column 402.
    const int top = 18 + 9 + 111 + 51;
    // top = 18 + 9 + 111 + 51 = 189 (margin, gap, status height, hint height); the list width
    // leaves three 18-pixel margins (left, between list and preview, right) and the 402 preview
    // column.
    const int listW = W - 54 - 402;
    const int listH = H - top - 42 - 144 - 51 - 2 * 27;
    ExpectRect(ChildRect(h.Window(), h.Control(kIdStatus)), 18, 18, W - 36 - 192 - 12, 111, "status");
    ExpectRect(ChildRect(h.Window(), h.Control(kIdInstall)), W - 18 - 192, 18, 192, 45, "install");
    ExpectRect(ChildRect(h.Window(), h.Control(kIdUninstall)), W - 18 - 192, 18 + 9 + 45, 192, 45, "uninstall");
    ExpectRect(ChildRect(h.Window(), h.Control(kIdHint)), 18, 18 + 9 + 111, W - 36, 51, "hint");
    ExpectRect(ChildRect(h.Window(), h.Control(kIdList)), 18, top, listW, listH, "list");
    // px is the left margin plus the list width plus the 18 between them, the preview column's
    // left edge.
    const int px = 36 + listW;
    ExpectRect(ChildRect(h.Window(), h.Control(kIdRestartExplorer)), px, top + listH - 42, 402, 42, "restart");
    // The preview button sits one button height (42) and one gap above the restart button, which
    // ends at the list's bottom.
    const int y10 = top + listH - 84 - 9;
    ExpectRect(ChildRect(h.Window(), h.Control(kIdPreview)), px, y10, 402, 42, "preview");
    ExpectRect(ChildRect(h.Window(), h.Control(kIdPreviewText)), px, y10 - 87 - 9, 402, 87, "preview text");
    ExpectRect(ChildRect(h.Window(), h.Control(kIdPreviewBox)), px, top, 402, y10 - 87 - 18 - top, "preview box");
    // The button row starts one gap below the list, and its x positions add up button widths and
    // gaps, e.g. All off at 18 + 156 + 9 = 183.
    const int row = top + listH + 9;
    ExpectRect(ChildRect(h.Window(), h.Control(kIdAllOn)), 18, row, 156, 42, "all on");
    ExpectRect(ChildRect(h.Window(), h.Control(kIdAllOff)), 18 + 156 + 9, row, 156, 42, "all off");
    ExpectRect(ChildRect(h.Window(), h.Control(kIdEditChain)), 18 + 312 + 18, row, 210, 42, "edit chain");
    ExpectRect(ChildRect(h.Window(), h.Control(kIdDefaults)), 18 + 312 + 210 + 27, row, 156, 42, "defaults");
    ExpectRect(ChildRect(h.Window(), h.Control(kIdOpenIni)), 18 + 468 + 210 + 36, row, 156, 42, "ini");
    // The log starts one gap below the 42-pixel button row and is 144 tall; Apply and Close sit
    // one gap below it.
    const int log = row + 42 + 9;
    ExpectRect(ChildRect(h.Window(), h.Control(kIdLog)), 18, log, W - 36, 144, "log");
    ExpectRect(ChildRect(h.Window(), h.Control(kIdApply)), W - 18 - 324 - 9, log + 144 + 9, 162, 45, "apply");
    ExpectRect(ChildRect(h.Window(), h.Control(kIdClose)), W - 18 - 162, log + 144 + 9, 162, 45, "close");

    // The smallest size the frame accepts.
    SetWindowPos(h.Window(), nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER);
    // A 200 by 200 request is raised to 1350 by 960, i.e. 900 by 640 scaled by 1.5.
    GetWindowRect(h.Window(), &r);
    EXPECT_EQ(r.right - r.left, 1350);
    EXPECT_EQ(r.bottom - r.top, 960);
}

TEST(SettingsWindow, ClosingWithUnsavedChangesAsksAndCancelKeepsEverything)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    h.SetChecked(h.ItemOf(L".jpg"), true);
    ASSERT_TRUE(h.state.dirty);
    h.Click(kIdClose);  // answered Cancel
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].text, L"変更が適用されていません。保存しますか？");
    EXPECT_EQ(h.boxes[0].type & MB_TYPEMASK, static_cast<UINT>(MB_YESNOCANCEL));
    EXPECT_TRUE(IsWindow(h.Window()));
    EXPECT_TRUE(h.state.dirty);
    EXPECT_TRUE(h.Checked(h.ItemOf(L".jpg")));

    // No: closes without saving.
    const std::wstring before = h.IniText();
    // No closes without saving: the window is destroyed, a quit message is posted for the main
    // loop, and the file is untouched.
    h.answers.push_back(IDNO);
    h.Click(kIdClose);
    EXPECT_FALSE(IsWindow(h.Window()));
    EXPECT_TRUE(TakeQuitMessage());
    EXPECT_EQ(h.IniText(), before);
}

TEST(SettingsWindow, ClosingWithYesClosesOnlyWhenTheSaveSucceeded)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    h.SetChecked(h.ItemOf(L".jpg"), true);

    // The file held open without sharing: the save cannot replace it.
    HANDLE lock = CreateFileW(h.iniPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    h.answers.push_back(IDYES);
    h.Click(kIdClose);
    CloseHandle(lock);
    // Two boxes appear: the save question answered Yes, then the error for the failed write; the
    // window stays and keeps its changes.
    ASSERT_EQ(h.boxes.size(), 2u);
    EXPECT_EQ(h.boxes[1].text, L"設定を保存できませんでした:\n" + h.iniPath);
    EXPECT_TRUE(IsWindow(h.Window()));
    EXPECT_TRUE(h.state.dirty);

    // The update question cancelled: nothing saved, the window stays.
    ASSERT_EQ(zv::RegWriteString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", L"1.3"), ERROR_SUCCESS);
    // The recorded 1.3 is reloaded into the state so that closing with Yes also asks about the
    // update, which gets the second queued answer.
    h.state.installState = QueryInstallState();
    h.answers = {IDYES, IDCANCEL};
    h.Click(kIdClose);
    EXPECT_TRUE(IsWindow(h.Window()));
    EXPECT_TRUE(h.state.dirty);
    EXPECT_FALSE(Contains(h.IniText(), L"\r\n.jpg = wic"));

    // Saved: the window goes.
    h.answers = {IDYES, IDNO};
    // Yes then No lets the save go ahead and the window close, leaving a quit message behind.
    h.Click(kIdClose);
    EXPECT_FALSE(IsWindow(h.Window()));
    EXPECT_TRUE(TakeQuitMessage());
    EXPECT_TRUE(Contains(h.IniText(), L"\r\n.jpg = wic\r\n"));
}

TEST(SettingsWindow, AnUnreadableSettingsFileLeavesAnEmptyListAndApplyRefusesToWriteIt)
{
    // The harness argument leaves the settings file unreadable, as the log lines below show, so
    // the list starts empty.
    WindowHarness h("-");
    ASSERT_TRUE(h.Open());
    EXPECT_EQ(h.ItemCount(), 0);
    const std::wstring log = h.LogText();
    EXPECT_TRUE(Contains(log, L"INI を読めませんでした: " + h.iniPath + L"\r\n"));
    EXPECT_TRUE(Contains(log, L"[catalog] が見つかりません。Zentrove.ini が古い可能性があります。\r\n"));

    // Put a file there now: an Apply must not replace it with the empty document.
    h.dir.Write(L"install\\Zentrove.ini", SampleIni());
    // All on and Apply are clicked as a user would; the refusal must be the only box, and the file
    // written above must stay as it was.
    h.Click(kIdAllOn);
    h.Click(kIdApply);
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].text.rfind(L"設定ファイルを読み込めなかったため、保存しません:\n" + h.iniPath, 0), 0u);
    EXPECT_EQ(h.IniText(), zv::Utf8ToWide(SampleIni()));
    EXPECT_FALSE(Contains(h.LogText(), L"設定を保存しました"));
}

TEST(SettingsWindow, AtHighDpiTheHandlerEditorScalesAndCentresOnTheWindow)
{
    DpiScope scope(Dpi144, Dpi144);
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    // The .png row must be selected, or the edit button would only show a message box.
    h.Select(h.ItemOf(L".png"));
    RECT popupRect = {};
    RECT help = {}, edit = {}, label = {}, list = {}, ok = {}, cancel = {};
    bool seen = false;
    RunSoon([&] {
        HWND popup = FindEditorPopup();
        if (!popup) return;
        seen = true;
        GetWindowRect(popup, &popupRect);
        help = ChildRect(popup, GetDlgItem(popup, 1105));
        edit = ChildRect(popup, GetDlgItem(popup, 1101));
        label = ChildRect(popup, GetDlgItem(popup, 0));
        list = ChildRect(popup, GetDlgItem(popup, 1102));
        ok = ChildRect(popup, GetDlgItem(popup, 1103));
        cancel = ChildRect(popup, GetDlgItem(popup, 1104));
        // The popup is ended from inside its own loop once its rects are read, so h.Click returns.
        SendMessageW(popup, WM_COMMAND, 1104, 0);
    });
    h.Click(kIdEditChain);
    ASSERT_TRUE(seen);

    RECT main = {};
    GetWindowRect(h.Window(), &main);
    // Sc(460) by Sc(330), centred on the main window.
    ExpectRect(popupRect, main.left + ((main.right - main.left) - 690) / 2,
               main.top + ((main.bottom - main.top) - 495) / 2, 690, 495, "popup");
    // Client coordinates, W - Sc(40) = 630 wide.
    ExpectRect(help, 21, 18, 630, 87, "help");
    // 21 is 14 scaled by 1.5, the left inset shared by help, edit, label and list.
    ExpectRect(edit, 21, 111, 630, 39, "edit");
    ExpectRect(label, 21, 162, 240, 27, "label");
    // The list box keeps whole lines, so its height is not exact.
    EXPECT_EQ(list.left, 21);
    EXPECT_EQ(list.top, 192);
    EXPECT_EQ(list.right - list.left, 630);
    // OK and Cancel are placed from the 690 width: lefts at 375 and 522, both 135 wide and 369
    // down.
    ExpectRect(ok, 690 - 315, 369, 135, 42, "ok");
    ExpectRect(cancel, 690 - 168, 369, 135, 42, "cancel");
}
