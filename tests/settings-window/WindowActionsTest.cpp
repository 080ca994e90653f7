// The window's commands that reach beyond it: Apply into the file and the registry, the install
// and uninstall commands, Notepad and the Explorer restart question.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include "WindowHarness.h"
#include "engine/StringUtil.h"
#include "settings/Installer.h"
#include "shell/lib/Registration.h"

using namespace zvtest;

namespace {

// Takes the vector by value and sorts the copy, so comparisons do not depend on the order in which
// the registry lists the extensions.
std::vector<std::wstring> Sorted(std::vector<std::wstring> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// The uninstall entry's key. The tests write it under HKEY_CURRENT_USER.
const std::wstring kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zentrove";

} // namespace

TEST(SettingsApply, WritesTheChoiceAndRegistersOnlyTheTickedExtensions)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    // After these changes .png is off and .jpg and .emp are on.
    h.SetChecked(h.ItemOf(L".png"), false);
    h.SetChecked(h.ItemOf(L".jpg"), true);
    h.SetChecked(h.ItemOf(L".emp"), true);  // ticked, but no chain to write
    h.Click(kIdApply);

    // An empty boxes list means Apply showed no message box at all.
    EXPECT_TRUE(h.boxes.empty());
    EXPECT_FALSE(h.state.dirty);
    const std::wstring ini = h.IniText();
    // Unticked rows are written as commented-out "; ext = chain" lines and ticked ones as plain
    // lines, in this order.
    EXPECT_TRUE(Contains(ini, L"\r\n; .png = wic\r\n.jpg = wic\r\n.zvv = video-mf, zvfake\r\n.zvs = zvslow\r\n.avi = decoder, video-mf\r\n"))
        << zv::WideToUtf8(ini);
    // The search starts at [extensions] because .emp may appear earlier in the file.
    EXPECT_FALSE(Contains(ini.substr(ini.find(L"[extensions]")), L".emp"));
    EXPECT_TRUE(Contains(ini, L"; テスト用の設定\r\n[general]"));  // comments stay

    // Five formats are enabled (.jpg, .zvv, .zvs, .avi, .emp), but only four get bound: .emp has
    // no chain and .png is unticked. The log below counts 5 saved and 4 added.
    EXPECT_EQ(Sorted(zv::ListBoundExtensions(false)), (std::vector<std::wstring>{L".avi", L".jpg", L".zvs", L".zvv"}));
    const std::wstring log = h.LogText();
    EXPECT_TRUE(Contains(log, L"設定を保存しました（有効な形式 5 件）\r\n登録を更新しました: 追加 4 件 / 解除 0 件\r\n"
                              L"サムネイルキャッシュ ")) << zv::WideToUtf8(log);
    // Column 3 shows what serves each extension's thumbnails.
    EXPECT_EQ(h.ItemText(h.ItemOf(L".jpg"), 3), L"Zentrove");
    EXPECT_EQ(h.ItemText(h.ItemOf(L".png"), 3), L"Windows 既定");
    // The status counts the bound extensions, here 4.
    EXPECT_TRUE(Contains(h.Text(kIdStatus), L"登録中の拡張子: 4 件"));

    // Unticking again unbinds.
    h.SetChecked(h.ItemOf(L".zvv"), false);
    // This second Apply adds nothing and removes only .zvv, which is now written commented out.
    h.Click(kIdApply);
    EXPECT_EQ(Sorted(zv::ListBoundExtensions(false)), (std::vector<std::wstring>{L".avi", L".jpg", L".zvs"}));
    EXPECT_TRUE(Contains(h.LogText(), L"登録を更新しました: 追加 0 件 / 解除 1 件\r\n"));
    EXPECT_TRUE(Contains(h.IniText(), L"\r\n; .zvv = video-mf, zvfake\r\n"));
}

TEST(SettingsApply, TheUpdateQuestionCancelSavesNothingYesInstallsNoSavesOnly)
{
    WindowHarness h;
    // An installed version of 1.3 sets up the case where Apply first asks whether to update to
    // 1.3.1.
    ASSERT_EQ(zv::RegWriteString(HKEY_CURRENT_USER, kUninstallKey, L"DisplayVersion", L"1.3"), ERROR_SUCCESS);
    ASSERT_TRUE(h.Open());
    const std::wstring before = h.IniText();
    h.SetChecked(h.ItemOf(L".jpg"), true);
    h.Click(kIdApply);  // answered Cancel
    // After a Cancel answer, the file is unchanged, the window stays dirty and nothing is bound.
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].text,
              L"インストールされている Zentrove は 1.3 です。\n\n［適用］は今の版の設定を変えるだけで、この ZIP の 1.3.1 には入れ替わりません。\n"
              L"先に 1.3.1 に更新しますか？（チェックの変更も一緒に反映します）\n\n"
              L"  ［はい］      1.3.1 に更新する\n  ［いいえ］    更新せずに、設定だけ反映する");
    EXPECT_EQ(h.IniText(), before);
    EXPECT_TRUE(h.state.dirty);
    EXPECT_TRUE(zv::ListBoundExtensions(false).empty());

    // Yes goes to the install instead (refused here: the test folder is no distribution).
    h.answers.push_back(IDYES);
    h.Click(kIdApply);
    ASSERT_EQ(h.boxes.size(), 3u);
    EXPECT_EQ(h.boxes[2].text.rfind(L"配布ファイルが足りません: ", 0), 0u);
    EXPECT_EQ(h.IniText(), before);
    EXPECT_TRUE(h.state.dirty);

    // No saves only the settings and clears dirty.
    h.answers.push_back(IDNO);  // settings only
    h.Click(kIdApply);
    EXPECT_TRUE(Contains(h.IniText(), L"\r\n.jpg = wic\r\n"));
    EXPECT_FALSE(h.state.dirty);
}

TEST(SettingsInstall, AnIncompleteDistributionIsRefusedBeforeAnythingHappens)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    h.SetChecked(h.ItemOf(L".jpg"), true);
    const std::wstring before = h.IniText();
    // The install checks the distribution first, so it logs no start line and does not touch the
    // file.
    h.Click(kIdInstall);
    ASSERT_EQ(h.boxes.size(), 1u);
    // The test program's folder is no distribution.
    EXPECT_EQ(h.boxes[0].text.rfind(L"配布ファイルが足りません: ", 0), 0u);
    EXPECT_TRUE(Contains(h.boxes[0].text, L"\n\nZIP を展開したフォルダごと、そのまま実行してください。"));
    // MB_ICONMASK compares only the icon bits of the box type.
    EXPECT_EQ(h.boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
    EXPECT_FALSE(Contains(h.LogText(), L"インストールを開始します..."));
    EXPECT_EQ(h.IniText(), before);
}

TEST(SettingsUninstall, CancelKeepsEverythingAndYesKeepsTheSettingsFile)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    h.SetChecked(h.ItemOf(L".jpg"), true);
    h.Click(kIdApply);
    ASSERT_FALSE(zv::ListBoundExtensions(false).empty());

    h.Click(kIdUninstall);  // answered Cancel
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].text,
              L"Zentrove をアンインストールします。\n\nエクスプローラーの登録を外し、インストール先のファイルを削除します。\n"
              L"設定ファイル（Zentrove.ini）を残しますか？\n\n"
              L"  [はい]     設定を残す（あとで入れ直すときに使えます）\n  [いいえ]   すべて削除する");
    // Cancel leaves the registration in place.
    EXPECT_TRUE(QueryInstallState().registered);

    h.answers.push_back(IDYES);
    h.Click(kIdUninstall);
    EXPECT_FALSE(QueryInstallState().registered);
    EXPECT_TRUE(zv::ListBoundExtensions(false).empty());
    // Yes keeps the settings file but removes the library from the install folder.
    EXPECT_TRUE(PathExists(h.iniPath));
    EXPECT_FALSE(PathExists(h.installDir + L"\\Zentrove.dll"));
    const std::wstring log = h.LogText();
    EXPECT_TRUE(Contains(log, L"アンインストールしています...\r\n  ")) << zv::WideToUtf8(log);
    EXPECT_TRUE(Contains(log, L"アンインストールしました。\r\n"));
    EXPECT_EQ(h.Text(kIdInstall), L"インストール");
    // After the uninstall, the install button's label returns to install and uninstall is
    // disabled.
    EXPECT_FALSE(h.Enabled(kIdUninstall));
    EXPECT_EQ(h.Text(kIdStatus).rfind(L"まだインストールされていません\r\n［インストール］を押すと %LOCALAPPDATA%\\Programs\\Zentrove に入ります", 0), 0u);
}

TEST(SettingsCommands, NotepadGetsTheSettingsFile)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    h.Click(kIdOpenIni);
    // Exactly one request to open Notepad, with the settings file path.
    EXPECT_EQ(h.notepadPaths, std::vector<std::wstring>{h.iniPath});
    EXPECT_TRUE(Contains(h.LogText(),
        L"INI をメモ帳で開きました。保存したら［再読み込み］代わりにこのウィンドウを開き直してください。\r\n"));
}

TEST(SettingsCommands, ExplorerRestartsOnlyAfterTheQuestionIsAnsweredOk)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    h.Click(kIdRestartExplorer);  // answered Cancel
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].text, L"エクスプローラーを再起動します。\n開いているフォルダのウィンドウは閉じます。よろしいですか？");
    // MB_TYPEMASK compares only the set of buttons.
    EXPECT_EQ(h.boxes[0].type & MB_TYPEMASK, static_cast<UINT>(MB_OKCANCEL));
    EXPECT_FALSE(Contains(h.LogText(), L"エクスプローラーを再起動しています..."));
}

TEST(SettingsCommands, TheStartPromptOffersTheInstallWhenNotInstalled)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    // Forcing the not-registered state makes the start prompt offer an install.
    h.state.installState.registered = false;
    PromptAtStart(h.state, true);  // answered No
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].text,
              L"Zentrove はまだインストールされていません。\n\n今すぐインストールしますか？\n"
              L"（管理者権限は不要です。あとで［インストール］からでも実行できます）");
    EXPECT_FALSE(Contains(h.LogText(), L"インストールを開始します"));

    // Yes goes to the install (refused here: the test folder is no distribution).
    h.answers.push_back(IDYES);
    PromptAtStart(h.state, true);
    // Three boxes: the first prompt answered No, the second prompt, and the refusal from the
    // install.
    ASSERT_EQ(h.boxes.size(), 3u);
    EXPECT_EQ(h.boxes[2].text.rfind(L"配布ファイルが足りません: ", 0), 0u);
}

TEST(SettingsApply, NotInstalledItSavesTheFileButLeavesTheRegistryAlone)
{
    WindowHarness h;
    ASSERT_TRUE(h.Open());
    // The window as it is when the class is not registered (the file it edits stays the scratch one).
    h.state.installState = InstallState();
    h.SetChecked(h.ItemOf(L".jpg"), true);
    h.Click(kIdApply);
    EXPECT_TRUE(Contains(h.IniText(), L"\r\n.jpg = wic\r\n"));
    EXPECT_TRUE(zv::ListBoundExtensions(false).empty());
    EXPECT_TRUE(Contains(h.LogText(), L"設定を保存しました（有効な形式 5 件）\r\n"
                                      L"まだインストールされていないため、登録は変更していません。\r\n"
                                      L"［インストール］を押すと、この設定でエクスプローラーに登録されます。\r\n"));
    EXPECT_FALSE(h.state.dirty);
}

TEST(SettingsUninstall, EverythingDeletedFromTheInstallFolderClosesTheWindow)
{
    // The window closes only when this program runs from the folder the uninstall works on (the
    // uninstall entry's), since that folder can go only after the program ends. Here that is the
    // test program's folder, which holds no "ZentroveConfig.exe" and so is never deleted.
    ASSERT_FALSE(LooksLikeInstallFolder(zv::ModuleDir()));
    struct Case {
        const char* name;
        bool entryHere;    // the entry's InstallLocation is this program's folder
        bool libraryHere;  // the class names a library in this program's folder
        bool closes;
    };
    // In the first case the window should close. In the second, the registered library's folder
    // alone does not make it close.
    const Case cases[] = {
        {"entry here", true, false, true},
        {"only the library registered from here", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowHarness h;
        // Registration is written before the window opens, so the window reads the install state
        // as registered.
        ASSERT_TRUE(h.Register());
        if (c.libraryHere) {
            // Points the class's InprocServer32 at a library in this program's folder.
            ASSERT_EQ(zv::RegWriteString(HKEY_CURRENT_USER,
                                         L"SOFTWARE\\Classes\\CLSID\\" + zv::ClsidString() + L"\\InprocServer32",
                                         nullptr, zv::JoinPath(zv::ModuleDir(), L"Zentrove.dll")),
                      ERROR_SUCCESS);
        }
        // InstallLocation is either this program's folder or the harness's install folder,
        // depending on the case.
        ASSERT_EQ(zv::RegWriteString(HKEY_CURRENT_USER, kUninstallKey, L"InstallLocation",
                                     c.entryHere ? zv::ModuleDir() : h.installDir),
                  ERROR_SUCCESS);
        ASSERT_TRUE(h.OpenWindow());
        // No answers the keep-settings question, so everything is deleted.
        h.answers.push_back(IDNO);  // delete everything
        h.Click(kIdUninstall);
        EXPECT_FALSE(QueryInstallState().registered);
        if (c.closes) {
            // Two boxes, the question and the final notice. The window is then destroyed and a
            // quit message is posted.
            ASSERT_EQ(h.boxes.size(), 2u);
            EXPECT_EQ(h.boxes[1].text, L"アンインストールしました。\nこのウィンドウを閉じるとフォルダも削除されます。");
            EXPECT_EQ(h.boxes[1].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
            EXPECT_FALSE(IsWindow(h.Window()));
            EXPECT_TRUE(TakeQuitMessage());
        } else {
            // Only the question box appears, and the window stays open.
            EXPECT_EQ(h.boxes.size(), 1u);
            EXPECT_TRUE(IsWindow(h.Window()));
            EXPECT_TRUE(Contains(h.LogText(), L"アンインストールしました。\r\n"));
        }
    }
}

TEST(SettingsApply, OnlyCacheFilesExplorerHoldsOfferTheRestartAndNoDeclinesIt)
{
    WindowHarness h;
    // This user's local application data, and so Explorer's cache folder, in the scratch folder.
    const std::wstring local = h.dir.MakeDir(L"local");
    // Redirects Local AppData through User Shell Folders. SHGetFolderPathW with SHGFP_TYPE_CURRENT
    // then reports the scratch folder, as the next check confirms.
    ASSERT_EQ(zv::RegWriteString(HKEY_CURRENT_USER,
                                 L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                                 L"Local AppData", local), ERROR_SUCCESS);
    ASSERT_TRUE(h.Open());
    wchar_t resolved[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, resolved), S_OK);
    ASSERT_TRUE(zv::EqualsNoCase(resolved, local)) << zv::WideToUtf8(resolved);

    // Two cache files, one of them held open by "Explorer" so it cannot be deleted.
    h.dir.MakeDir(L"local\\Microsoft");
    h.dir.MakeDir(L"local\\Microsoft\\Windows");
    h.dir.MakeDir(L"local\\Microsoft\\Windows\\Explorer");
    h.dir.Write(L"local\\Microsoft\\Windows\\Explorer\\thumbcache_96.db", std::string("cache"));
    const std::wstring held = h.dir.Write(L"local\\Microsoft\\Windows\\Explorer\\thumbcache_256.db", std::string("cache"));
    // Opened with FILE_SHARE_READ alone and no FILE_SHARE_DELETE, so deleting this file fails
    // while the handle is open.
    HANDLE hold = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(hold, INVALID_HANDLE_VALUE);

    h.SetChecked(h.ItemOf(L".jpg"), true);
    h.Click(kIdApply);  // the restart question is answered No
    // The handle is closed only after this Apply, so the next Apply can delete the file.
    CloseHandle(hold);
    ASSERT_EQ(h.boxes.size(), 1u);
    EXPECT_EQ(h.boxes[0].text,
              L"設定を反映しました。\n\nエクスプローラーが使用中のサムネイルキャッシュが残っています。\n"
              L"作り直すにはエクスプローラーの再起動が必要です。\n\n"
              L"今すぐ再起動しますか？（開いているフォルダのウィンドウは閉じます）");
    EXPECT_EQ(h.boxes[0].type & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
    const std::wstring log = h.LogText();
    // One of the two cache files was deleted; the held one remained and triggered the restart
    // question.
    EXPECT_TRUE(Contains(log, L"サムネイルキャッシュ 1/2 個を削除しました\r\n")) << zv::WideToUtf8(log);
    EXPECT_FALSE(Contains(log, L"エクスプローラーを再起動しています..."));
    EXPECT_FALSE(h.state.dirty);

    // Released: the next Apply deletes it and asks nothing.
    h.SetChecked(h.ItemOf(L".tif"), true);
    // Only the one remaining file is found now, it is deleted, and no box is shown.
    h.Click(kIdApply);
    EXPECT_EQ(h.boxes.size(), 1u);
    EXPECT_TRUE(Contains(h.LogText(), L"サムネイルキャッシュ 1/1 個を削除しました\r\n"));
}
