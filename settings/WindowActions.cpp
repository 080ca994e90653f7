// The settings window's commands that reach beyond it: saving and registering the choice,
// installing, uninstalling, the INI in Notepad and the Explorer restart.
#include <windows.h>

#include <commctrl.h>

#include "engine/StringUtil.h"
#include "settings/DirectoryTree.h"
#include "settings/Installer.h"
#include "settings/MainWindow.h"
#include "settings/MessageBoxSeam.h"
#include "settings/NotepadSeam.h"
#include "shell/lib/ExplorerRefresh.h"
#include "shell/lib/Registration.h"

namespace {

constexpr wchar_t kRestartingExplorer[] = L"エクスプローラーを再起動しています...";
constexpr wchar_t kRestartedExplorer[] = L"再起動しました。";

// Both log lines surround the restart call, so the log shows that it started and that it returned.
void RestartExplorerLogged(MainWindow& w)
{
    w.Log(kRestartingExplorer);
    zv::RestartExplorer();
    w.Log(kRestartedExplorer);
}

// The chain ApplyCatalogToIni writes for a row; empty when it writes none.
std::wstring ChainToWrite(const CatalogItem& row)
{
    std::wstring chain = zv::Trim(row.chain);
    // A blank chain falls back to the row's trimmed default. It is empty only when both are blank,
    // and then Apply does not ask for the row to be registered.
    return chain.empty() ? zv::Trim(row.defaultChain) : chain;
}

} // namespace

void MainWindow::Apply()
{
    // A document whose load failed holds nothing of the file: saving it would empty the file.
    if (!docLoaded) {
        ShowMessageBox(window,
                       FormatW(L"設定ファイルを読み込めなかったため、保存しません:\n%s\n\n"
                               L"ファイルを確認してから、このウィンドウを開き直してください。",
                               iniPath.c_str()),
                       MB_OK | MB_ICONERROR);
        return;
    }
    // applyingForInstall is set while Install calls Apply. This skips the update question there,
    // which would otherwise offer Install again from inside Install.
    if (!applyingForInstall && CanUpdate()) {
        const std::wstring v = installState.displayVersion;
        const int answer = ShowMessageBox(
            window,
            FormatW(L"インストールされている Zentrove は %s です。\n\n［適用］は今の版の設定を変えるだけで、"
                    L"この ZIP の %s には入れ替わりません。\n先に %s に更新しますか？（チェックの変更も一緒に反映します）\n\n"
                    L"  ［はい］      %s に更新する\n  ［いいえ］    更新せずに、設定だけ反映する",
                    v.c_str(), kWindowVersion, kWindowVersion, kWindowVersion),
            MB_YESNOCANCEL | MB_ICONQUESTION);
        // Yes hands everything to Install, which saves pending changes itself before installing.
        if (answer == IDYES) {
            Install();
            return;
        }
        // Cancel, or closing the box, leaves both the settings file and the registrations
        // untouched.
        if (answer != IDNO) return;
    }

    // The list's check boxes are read into rows before writing, so the file matches what is on
    // screen.
    ReadChecks();
    ApplyCatalogToIni(doc, rows);
    if (!doc.Save(doc.path)) {
        ShowMessageBox(window, FormatW(L"設定を保存できませんでした:\n%s", iniPath.c_str()),
                       MB_OK | MB_ICONERROR);
        return;
    }
    int enabled = 0;
    for (const CatalogItem& row : rows) enabled += row.enabled ? 1 : 0;
    Log(FormatW(L"設定を保存しました（有効な形式 %d 件）", enabled));

    // Before installation the choice is only saved. dirty is cleared because Install will register
    // from this file.
    if (!installState.registered) {
        Log(L"まだインストールされていないため、登録は変更していません。");
        Log(L"［インストール］を押すと、この設定でエクスプローラーに登録されます。");
        dirty = false;
        return;
    }

    std::vector<std::wstring> wanted;
    for (const CatalogItem& row : rows) {
        // A row is registered only when it is enabled and has a chain to write. For example, an
        // enabled row whose chain and default are both blank is left out.
        if (row.enabled && !ChainToWrite(row).empty()) wanted.push_back(row.ext);
    }
    int32_t added = 0, removed = 0;
    // The registrations are brought to exactly the wanted set. added and removed count the changes
    // for the log.
    zv::SyncExtensionRegistrations(false, wanted, &added, &removed);
    Log(FormatW(L"登録を更新しました: 追加 %d 件 / 解除 %d 件", static_cast<int>(added),
                static_cast<int>(removed)));

    // Surrogates are ended and the cache is cleared so old thumbnails are not kept after the
    // change of handlers.
    zv::TerminateSurrogates();
    int32_t found = 0;
    const int32_t deleted = zv::DeleteThumbnailCache(&found);
    Log(FormatW(L"サムネイルキャッシュ %d/%d 個を削除しました", static_cast<int>(deleted),
                static_cast<int>(found)));
    zv::NotifyAssocChanged();

    // The status reflects what is actually bound after the sync, rather than the count of wanted
    // rows.
    installState.registeredCount = static_cast<int32_t>(zv::ListBoundExtensions(false).size());
    UpdateStatus();
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    // Each list row is refreshed, as its registration state may have changed.
    for (int item = 0; item < count; ++item) UpdateRow(item);
    dirty = false;

    // Cache files left behind (deleted < found) are taken to be held by Explorer, so only then is
    // a restart offered.
    if (deleted < found &&
        ShowMessageBox(window,
                       L"設定を反映しました。\n\nエクスプローラーが使用中のサムネイルキャッシュが残っています。\n"
                       L"作り直すにはエクスプローラーの再起動が必要です。\n\n"
                       L"今すぐ再起動しますか？（開いているフォルダのウィンドウは閉じます）",
                       MB_YESNO | MB_ICONQUESTION) == IDYES)
        RestartExplorerLogged(*this);
}

void MainWindow::Install()
{
    std::wstring missing;
    if (!CheckDistributionFiles(&missing)) {
        ShowMessageBox(window,
                       FormatW(L"配布ファイルが足りません: %s\n\nZIP を展開したフォルダごと、そのまま実行してください。",
                               missing.c_str()),
                       MB_OK | MB_ICONWARNING);
        return;
    }
    // Installing an older version needs an explicit Yes; the default button is No.
    if (IsOlderThanInstalled() &&
        ShowMessageBox(window,
                       FormatW(L"この画面（%s）は、インストール済みの %s より古い版です。\n\n古い版で置き換えますか？",
                               kWindowVersion, installState.displayVersion.c_str()),
                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
        return;
    // Unsaved changes are saved first, so the install registers the choice the user sees. When the
    // file was never loaded, Apply refuses to save and leaves dirty set, and the install still
    // goes ahead.
    if (dirty) {
        applyingForInstall = true;
        Apply();
        applyingForInstall = false;
        // The save failed: installing now would reload the list from the old file and drop the
        // changes the user was just told are unsaved.
        if (dirty && docLoaded) return;
    }
    Log(L"インストールを開始します...");
    const HRESULT hr = ::Install(L"", LogIndented, this);
    if (FAILED(hr)) {
        ShowMessageBox(window, L"インストールに失敗しました。ログを確認してください。", MB_OK | MB_ICONERROR);
        return;
    }
    // After installing, the settings file and install state are read again, and the list and
    // status are rebuilt from them.
    Reload();
    FillList();
    UpdateStatus();
    if (ShowMessageBox(window,
                       L"インストールが完了しました。\n\nサムネイルを表示するにはエクスプローラーの再起動が必要です。\n"
                       L"今すぐ再起動しますか？（開いているフォルダのウィンドウは閉じます）",
                       MB_YESNO | MB_ICONQUESTION) == IDYES)
        RestartExplorerLogged(*this);
}

void MainWindow::Uninstall()
{
    const int answer = ShowMessageBox(
        window,
        L"Zentrove をアンインストールします。\n\nエクスプローラーの登録を外し、インストール先のファイルを削除します。\n"
        L"設定ファイル（Zentrove.ini）を残しますか？\n\n"
        L"  [はい]     設定を残す（あとで入れ直すときに使えます）\n  [いいえ]   すべて削除する",
        MB_YESNOCANCEL | MB_ICONQUESTION);
    // Yes keeps the settings file, No deletes everything, and Cancel or closing the box stops
    // here.
    if (answer != IDYES && answer != IDNO) return;
    const bool deleteEverything = answer == IDNO;
    // Read before the uninstall removes the entry; the same test Uninstall makes before handing
    // the folder to the clean-up copy.
    const bool fromInstallDir = IsSameFolder(GetUninstallDir(), zv::ModuleDir());

    Log(L"アンインストールしています...");
    ::Uninstall(deleteEverything, LogIndented, this);

    // Full removal run from the installed folder: that folder is going away, so the window closes
    // instead of reloading.
    if (deleteEverything && fromInstallDir) {
        ShowMessageBox(window, L"アンインストールしました。\nこのウィンドウを閉じるとフォルダも削除されます。",
                       MB_OK | MB_ICONINFORMATION);
        DestroyWindow(window);
        return;
    }
    // Otherwise the window stays open and shows the state after uninstalling.
    Reload();
    FillList();
    UpdateStatus();
    Log(L"アンインストールしました。");
}

void MainWindow::OpenIniInNotepad()
{
    OpenInNotepad(window, iniPath);
    Log(L"INI をメモ帳で開きました。保存したら［再読み込み］代わりにこのウィンドウを開き直してください。");
}

void MainWindow::RestartExplorerCommand()
{
    // The restart runs only on OK, because it closes the user's open folder windows.
    if (ShowMessageBox(window, L"エクスプローラーを再起動します。\n開いているフォルダのウィンドウは閉じます。よろしいですか？",
                       MB_OKCANCEL | MB_ICONQUESTION) == IDOK)
        RestartExplorerLogged(*this);
}
