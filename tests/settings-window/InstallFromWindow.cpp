// Run by install-from-window.sh from a copy of the distribution folder inside a throwaway Wine
// prefix (never in the shared one): the window's own install with unsaved changes in the list,
// a downgrade it refuses by default, and the uninstall of everything.
#include <gtest/gtest.h>

#include <algorithm>

#include "WindowHarness.h"
#include "engine/StringUtil.h"
#include "settings/InstallState.h"
#include "settings/Installer.h"
#include "shell/lib/Registration.h"

using namespace zvtest;

TEST(SettingsInstallFromWindow, DISABLED_InstallWithUnsavedChangesRefusedDowngradeAndUninstall)
{
    ASSERT_TRUE(PathExists(zv::JoinPath(zv::ModuleDir(), L"ZentroveConfig.exe"))) << "run through install-from-window.sh";
    WindowHarness h(std::string(), false);
    ASSERT_TRUE(h.OpenWindow());
    ASSERT_FALSE(h.state.installState.registered);
    const std::wstring beside = zv::JoinPath(zv::ModuleDir(), L"Zentrove.ini");
    EXPECT_EQ(h.state.iniPath, beside);
    EXPECT_EQ(h.Text(kIdInstall), L"インストール");

    // PNG is switched off in the shipped file; the user ticks it and installs without Apply.
    const int png = h.ItemOf(L".png");
    ASSERT_GE(png, 0);
    ASSERT_FALSE(h.Checked(png));
    h.SetChecked(png, true);
    ASSERT_TRUE(h.state.dirty);

    // The saved file cannot be written (held open without sharing): the install does not start,
    // so the reload after it cannot drop the unsaved tick.
    HANDLE lock = CreateFileW(beside.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    h.Click(kIdInstall);
    CloseHandle(lock);
    ASSERT_EQ(h.boxes.size(), 1u) << zv::WideToUtf8(h.boxes.back().text);
    EXPECT_EQ(h.boxes[0].text, L"設定を保存できませんでした:\n" + beside);
    EXPECT_FALSE(Contains(h.LogText(), L"インストールを開始します..."));
    EXPECT_FALSE(QueryInstallState().registered);
    EXPECT_TRUE(h.state.dirty);
    EXPECT_TRUE(h.Checked(png));
    h.boxes.clear();

    h.Click(kIdInstall);  // the closing restart question is answered No

    ASSERT_FALSE(h.boxes.empty());
    EXPECT_EQ(h.boxes.back().text.rfind(L"インストールが完了しました。\n\nサムネイルを表示するにはエクスプローラーの再起動が必要です。", 0), 0u)
        << zv::WideToUtf8(h.boxes.back().text);
    const std::wstring log = h.LogText();
    EXPECT_TRUE(Contains(log, L"まだインストールされていないため、登録は変更していません。\r\n")) << zv::WideToUtf8(log);
    EXPECT_TRUE(Contains(log, L"インストールを開始します...\r\n  ")) << zv::WideToUtf8(log);
    EXPECT_TRUE(Contains(log, L"  インストールが完了しました。\r\n")) << zv::WideToUtf8(log);
    EXPECT_FALSE(Contains(log, L"エクスプローラーを再起動しています..."));

    // The window now edits the installed file, which the install copied from the saved one.
    const InstallState installed = QueryInstallState();
    ASSERT_TRUE(installed.registered);
    EXPECT_EQ(h.state.iniPath, zv::JoinPath(GetDefaultInstallDir(), L"Zentrove.ini"));
    EXPECT_TRUE(Contains(zv::Utf8ToWide(ReadAllText(h.state.iniPath)), L"\r\n.png = wic"));
    EXPECT_TRUE(h.Checked(h.ItemOf(L".png")));
    EXPECT_FALSE(h.state.dirty);
    const std::vector<std::wstring> bound = zv::ListBoundExtensions(false);
    EXPECT_NE(std::find(bound.begin(), bound.end(), L".png"), bound.end());
    EXPECT_EQ(h.ItemText(h.ItemOf(L".png"), 3), L"Zentrove");
    EXPECT_EQ(h.Text(kIdStatus).rfind(L"インストール済み " + std::wstring(kWindowVersion) + L"  " + installed.installDir, 0), 0u)
        << zv::WideToUtf8(h.Text(kIdStatus));
    EXPECT_EQ(h.Text(kIdInstall), L"再インストール");

    // A newer version installed meanwhile: replacing it with this older one is refused by default.
    ASSERT_EQ(WriteUninstallString(L"DisplayVersion", L"9.0"), ERROR_SUCCESS);
    h.state.installState = QueryInstallState();
    const size_t asked = h.boxes.size();
    h.Click(kIdInstall);
    ASSERT_EQ(h.boxes.size(), asked + 1);
    EXPECT_EQ(h.boxes.back().text, L"この画面（" + std::wstring(kWindowVersion) + L"）は、インストール済みの 9.0 より古い版です。\n\n古い版で置き換えますか？");
    EXPECT_EQ(h.boxes.back().type, static_cast<UINT>(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));
    EXPECT_EQ(h.LogText(), log);

    // Uninstalling everything from here (not from the install folder) leaves the window open.
    h.answers.push_back(IDNO);
    h.Click(kIdUninstall);
    EXPECT_TRUE(IsWindow(h.Window()));
    EXPECT_FALSE(QueryInstallState().registered);
    EXPECT_FALSE(PathExists(installed.installDir + L"\\Zentrove.dll"));
    EXPECT_EQ(h.state.iniPath, beside);
    EXPECT_EQ(h.Text(kIdInstall), L"インストール");
    EXPECT_TRUE(Contains(h.LogText(), L"アンインストールしました。\r\n"));
}
