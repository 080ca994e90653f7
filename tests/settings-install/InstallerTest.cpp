// Install, upgrade and uninstall in a scratch profile, from stand-in distribution folders.
#include "InstallTestSupport.h"

#include "engine/Holders.h"
#include "engine/StringUtil.h"
#include "settings/DirectoryTree.h"
#include "settings/InstallState.h"
#include "settings/Installer.h"
#include "shell/lib/Registration.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <map>
#include <thread>

using namespace zvtest;

namespace {

struct Outcome {
    // E_UNEXPECTED as the default makes a run that never stored a result stand out from any real
    // success or failure.
    HRESULT hr = E_UNEXPECTED;
    std::vector<std::wstring> messages;
};

Outcome InstallFromTo(const std::wstring& source, const std::wstring& target)
{
    Outcome run;
    // CollectMessage with run.messages as context records every log line, so tests can check the
    // first, the last or any one of them.
    run.hr = InstallFrom(source, target, CollectMessage, &run.messages);
    return run;
}

Outcome UninstallAll(bool deleteEverything)
{
    Outcome run;
    run.hr = Uninstall(deleteEverything, CollectMessage, &run.messages);
    return run;
}

bool StartsWithAny(const std::vector<std::wstring>& messages, const std::wstring& prefix)
{
    // rfind(prefix, 0) == 0 is a prefix test; it is used where a message goes on past the part the
    // test pins, such as an error code's text.
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::wstring& m) { return m.rfind(prefix, 0) == 0; });
}

DWORD ReadUserDword(const std::wstring& subkey, const wchar_t* name)
{
    DWORD value = 0, size = sizeof(value), type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), name, RRF_RT_ANY, &type, &value, &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return 0xFFFFFFFF;
    return value;
}

struct ShortcutFields {
    std::wstring path, workingDir, description, icon;
    int iconIndex = -1;
};

ShortcutFields ReadShortcut(const std::wstring& file)
{
    ShortcutFields fields;
    zv::ComPtr<IShellLinkW> link;
    zv::ComPtr<IPersistFile> persist;
    // If creating the link object, getting its IPersistFile or loading the file fails, the default
    // fields come back, with iconIndex -1 and empty strings.
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.PutVoid())) ||
        FAILED(link.As(IID_IPersistFile, persist)) || FAILED(persist->Load(file.c_str(), STGM_READ)))
        return fields;
    wchar_t text[1024] = {};
    // SLGP_RAWPATH gives the target as stored, without expanding environment strings.
    if (SUCCEEDED(link->GetPath(text, 1024, nullptr, SLGP_RAWPATH))) fields.path = text;
    // The buffer is cleared before each query so a value from the previous call can never show
    // through.
    text[0] = 0;
    if (SUCCEEDED(link->GetWorkingDirectory(text, 1024))) fields.workingDir = text;
    text[0] = 0;
    if (SUCCEEDED(link->GetDescription(text, 1024))) fields.description = text;
    text[0] = 0;
    if (SUCCEEDED(link->GetIconLocation(text, 1024, &fields.iconIndex))) fields.icon = text;
    return fields;
}

std::vector<std::wstring> SortedBound()
{
    std::vector<std::wstring> bound = zv::ListBoundExtensions(false);
    // Sorted so the result compares equal to an expected vector regardless of the order the
    // bindings are listed in.
    std::sort(bound.begin(), bound.end());
    return bound;
}

// Opens a file the way the loader holds a mapped library: others may read and rename it, but
// not write it.
zv::UniqueHandle HoldLikeLoadedLibrary(const std::wstring& path)
{
    // FILE_SHARE_DELETE lets the installer rename the file aside, while the missing
    // FILE_SHARE_WRITE makes any attempt to overwrite it in place fail with a sharing error.
    return zv::UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
}

// Every file below folder with its contents, by path relative to folder.
std::map<std::wstring, std::string> FilesBelow(const std::wstring& folder, const std::wstring& prefix = L"")
{
    std::map<std::wstring, std::string> files;
    for (const std::wstring& name : ListEntries(folder)) {
        const std::wstring path = zv::JoinPath(folder, name);
        if (DirectoryExists(path)) {
            // Files in subfolders are keyed by their relative path, for example
            // "licenses\zlib\LICENSE", so two trees compare with one map equality.
            for (auto& [below, text] : FilesBelow(path, prefix + name + L"\\")) files[below] = text;
        } else {
            files[prefix + name] = ReadText(path);
        }
    }
    return files;
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh profile, a work folder and a v1 distribution with the INI; the
        // target, whose name contains a space, is not created here.
        ASSERT_TRUE(profile.ok());
        source = work.MakeDir(L"dist");
        MakeDistribution(source, "v1");
        target = work.File(L"Install Dir");
    }

    std::wstring Target(const wchar_t* name) const { return zv::JoinPath(target, name); }

    // profile is declared before work, so it is constructed first and destroyed last, after the
    // work folder is gone.
    ScratchProfile profile;
    TempDir work;
    std::wstring source;
    std::wstring target;
};

} // namespace

TEST_F(InstallerTest, FreshInstallCopiesRegistersAndRecordsItself)
{
    const Outcome run = InstallFromTo(source, target);
    ASSERT_EQ(run.hr, S_OK);

    for (const wchar_t* name : {L"Zentrove.dll", L"ZentroveConfig.exe", L"Kestrum.exe", L"LICENSE.txt",
                                L"README.txt"})
        EXPECT_EQ(ReadText(Target(name)), zv::WideToUtf8(name) + " v1");
    // The INI is copied byte for byte from the distribution on a first install.
    EXPECT_EQ(ReadText(Target(L"Zentrove.ini")), kShippedIni);

    const InstallState state = QueryInstallState();
    EXPECT_TRUE(state.registered);
    EXPECT_EQ(state.dllPath, Target(L"Zentrove.dll"));
    EXPECT_EQ(state.installDir, target);
    EXPECT_EQ(state.displayVersion, L"1.3.1");
    EXPECT_EQ(SortedBound(), (std::vector<std::wstring>{L".psd", L".zvtest"}));

    const std::wstring key = UninstallKeyPath();
    const std::wstring exe = Target(L"ZentroveConfig.exe");
    EXPECT_EQ(ReadUserRegString(key, L"DisplayName"), L"Zentrove");
    EXPECT_EQ(ReadUserRegString(key, L"Publisher"), L"Veldspar");
    EXPECT_EQ(ReadUserRegString(key, L"InstallLocation"), target);
    EXPECT_EQ(ReadUserRegString(key, L"DisplayIcon"), exe + L",0");
    EXPECT_EQ(ReadUserRegString(key, L"UninstallString"), L"\"" + exe + L"\" /uninstall");
    EXPECT_EQ(ReadUserRegString(key, L"QuietUninstallString"), L"\"" + exe + L"\" /uninstall /silent");
    EXPECT_EQ(ReadUserDword(key, L"NoModify"), 1u);
    EXPECT_EQ(ReadUserDword(key, L"NoRepair"), 1u);
    EXPECT_EQ(ReadUserDword(key, L"EstimatedSize"), 0u);  // a few hundred bytes, in KiB

    // The shortcut file name in the Start-menu programs folder, which GetShortcutPath must report
    // exactly.
    EXPECT_TRUE(zv::FileExists(zv::JoinPath(profile.Programs(), L"Zentrove 設定.lnk")));
    EXPECT_EQ(GetShortcutPath(), zv::JoinPath(profile.Programs(), L"Zentrove 設定.lnk"));
    const ShortcutFields shortcut = ReadShortcut(GetShortcutPath());
    EXPECT_EQ(shortcut.path, exe);
    // The working folder is written as the exe path plus "\..", that is, the install folder
    // reached through the program's own path.
    EXPECT_EQ(shortcut.workingDir, exe + L"\\..");
    EXPECT_EQ(shortcut.description, L"Zentrove の設定（表示する形式を選ぶ）");
    EXPECT_EQ(shortcut.icon, exe);
    EXPECT_EQ(shortcut.iconIndex, 0);

    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.front(), L"インストール先: " + target);
    EXPECT_TRUE(HasMessage(run.messages, L"ファイルをコピーしました"));
    EXPECT_TRUE(HasMessage(run.messages, L"拡張子 2 件を登録しました"));
    EXPECT_EQ(run.messages.back(), L"インストールが完了しました。");
}

TEST_F(InstallerTest, BusyLibraryIsMovedAsideAndReplaced)
{
    ASSERT_EQ(InstallFromTo(source, target).hr, S_OK);
    MakeDistribution(source, "v2");
    // A leftover "older" file already sits at the aside name; the expectation below shows it is
    // overwritten by the busy v1 library.
    WriteText(Target(L"Zentrove.dll.old"), "older");
    {
        zv::UniqueHandle held = HoldLikeLoadedLibrary(Target(L"Zentrove.dll"));
        ASSERT_TRUE(held);
        // The held handle lets the file be renamed but not written, so the v1 library must be
        // moved to Zentrove.dll.old before v2 can be copied in.
        ASSERT_EQ(InstallFromTo(source, target).hr, S_OK);
    }
    EXPECT_EQ(ReadText(Target(L"Zentrove.dll")), "Zentrove.dll v2");
    EXPECT_EQ(ReadText(Target(L"Zentrove.dll.old")), "Zentrove.dll v1");
    // Files that were not busy are overwritten without a copy aside.
    EXPECT_EQ(ReadText(Target(L"Kestrum.exe")), "Kestrum.exe v2");
    EXPECT_FALSE(PathExists(Target(L"Kestrum.exe.old")));

    // The next install, with nothing busy, removes what was moved aside.
    ASSERT_EQ(InstallFromTo(source, target).hr, S_OK);
    EXPECT_FALSE(PathExists(Target(L"Zentrove.dll.old")));
}

TEST_F(InstallerTest, LibraryThatCannotBeReplacedStaysInPlace)
{
    ASSERT_EQ(InstallFromTo(source, target).hr, S_OK);
    MakeDistribution(source, "v2");
    Outcome run;
    {
        // The new library cannot be read, so the retry after moving the old one aside fails too.
        zv::UniqueHandle locked(CreateFileW(zv::JoinPath(source, L"Zentrove.dll").c_str(), GENERIC_READ,
                                            0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(locked);
        run = InstallFromTo(source, target);
    }
    EXPECT_EQ(run.hr, E_FAIL);
    EXPECT_TRUE(StartsWithAny(run.messages, L"コピーできません: Zentrove.dll (エラー 32)"));
    // On failure the v1 library is back under its own name and no .old file is left, so the
    // registration still points at a present file.
    EXPECT_EQ(ReadText(Target(L"Zentrove.dll")), "Zentrove.dll v1");
    EXPECT_FALSE(PathExists(Target(L"Zentrove.dll.old")));
    EXPECT_TRUE(QueryInstallState().registered);
    EXPECT_FALSE(QueryInstallState().dllMissing);
}

TEST_F(InstallerTest, FailingOptionalFileIsReportedAndSkipped)
{
    // A folder in the way fails the copy for a reason other than a busy file: nothing is moved.
    ASSERT_TRUE(CreateDirectoryTree(Target(L"Kestrum.exe")));
    const Outcome run = InstallFromTo(source, target);
    EXPECT_EQ(run.hr, S_OK);
    EXPECT_TRUE(StartsWithAny(run.messages, L"コピーできません: Kestrum.exe (エラー "));
    EXPECT_FALSE(PathExists(Target(L"Kestrum.exe.old")));
    EXPECT_EQ(ReadText(Target(L"README.txt")), "README.txt v1");
}

TEST_F(InstallerTest, IncompleteDistributionAndUnusableFolderFail)
{
    DeleteFileW(zv::JoinPath(source, L"Zentrove.ini").c_str());
    Outcome run = InstallFromTo(source, target);
    // A distribution without its INI is refused before anything is created, with exactly one
    // message naming the missing file.
    EXPECT_EQ(run.hr, static_cast<HRESULT>(0x80070002));
    EXPECT_EQ(run.messages, std::vector<std::wstring>{L"配布ファイルが足りません: Zentrove.ini"});
    EXPECT_FALSE(PathExists(target));

    MakeDistribution(source, "v1");
    WriteText(work.File(L"a file"), "x");
    // The parent of the target is a regular file, so the folder cannot be made; the run fails with
    // E_ACCESSDENIED and registers nothing.
    run = InstallFromTo(source, work.File(L"a file\\Zentrove"));
    EXPECT_EQ(run.hr, E_ACCESSDENIED);
    EXPECT_EQ(run.messages.back(), L"フォルダを作れませんでした");
    EXPECT_FALSE(QueryInstallState().registered);
}

TEST_F(InstallerTest, InstallIntoItsOwnFolderCopiesNothing)
{
    // Lower case and a trailing backslash still name the source folder, so it is recognized as the
    // same folder and no copy message is logged, while registration still happens.
    const std::wstring sameFolder = zv::ToLower(source) + L"\\";
    const Outcome run = InstallFromTo(source, sameFolder);
    EXPECT_EQ(run.hr, S_OK);
    EXPECT_FALSE(HasMessage(run.messages, L"ファイルをコピーしました"));
    EXPECT_TRUE(QueryInstallState().registered);
    EXPECT_EQ(ReadText(zv::JoinPath(source, L"Zentrove.ini")), kShippedIni);
}

TEST_F(InstallerTest, EmptyTargetMeansTheDefaultFolder)
{
    // An empty target selects the profile's default install folder.
    ASSERT_EQ(InstallFromTo(source, L"").hr, S_OK);
    EXPECT_TRUE(zv::FileExists(zv::JoinPath(profile.DefaultInstallDir(), L"Zentrove.dll")));
    EXPECT_TRUE(zv::EqualsNoCase(QueryInstallState().installDir, profile.DefaultInstallDir()));
}

TEST_F(InstallerTest, AnInstallIntoAnotherFolderTakesOverTheRegistration)
{
    ASSERT_EQ(InstallFromTo(source, target).hr, S_OK);
    const std::wstring second = work.File(L"Second");
    // A second install into another folder moves the class and the uninstall entry there, and the
    // bound extensions are the same two, with no duplicates.
    ASSERT_EQ(InstallFromTo(source, second).hr, S_OK);
    const InstallState state = QueryInstallState();
    EXPECT_EQ(state.dllPath, zv::JoinPath(second, L"Zentrove.dll"));
    EXPECT_EQ(ReadUserRegString(UninstallKeyPath(), L"InstallLocation"), second);
    EXPECT_EQ(SortedBound(), (std::vector<std::wstring>{L".psd", L".zvtest"}));
}

TEST_F(InstallerTest, UninstallKeepingSettingsLeavesTheSettingsAndTexts)
{
    ASSERT_EQ(InstallFromTo(source, target).hr, S_OK);
    ASSERT_TRUE(CreateDirectoryTree(Target(L"docs")));
    ASSERT_TRUE(CreateDirectoryTree(Target(L"licenses\\zlib")));
    WriteText(Target(L"docs\\guide.md"), "x");
    WriteText(Target(L"licenses\\zlib\\LICENSE"), "x");
    // Besides the installed files: docs and licenses trees, a moved-aside library and a file of
    // the user's.
    WriteText(Target(L"Zentrove.dll.old"), "x");
    WriteText(Target(L"mine.txt"), "user file");

    const Outcome run = UninstallAll(false);
    EXPECT_EQ(run.hr, S_OK);
    for (const wchar_t* kept : {L"ZentroveConfig.exe", L"Zentrove.ini", L"LICENSE.txt", L"README.txt",
                                L"mine.txt"})
        EXPECT_TRUE(zv::FileExists(Target(kept))) << zv::WideToUtf8(kept);
    // Keeping the settings still removes the library, the other program, the aside copy and the
    // docs and licenses trees; the config program, the INI, the texts and the user's file stay.
    for (const wchar_t* gone : {L"Zentrove.dll", L"Kestrum.exe", L"Zentrove.dll.old", L"docs", L"licenses"})
        EXPECT_FALSE(PathExists(Target(gone))) << zv::WideToUtf8(gone);

    const InstallState state = QueryInstallState();
    EXPECT_FALSE(state.registered);
    EXPECT_TRUE(state.installDir.empty());
    EXPECT_TRUE(SortedBound().empty());
    EXPECT_FALSE(zv::FileExists(GetShortcutPath()));
    // Two extensions came from the shipped INI, so two bindings are removed.
    EXPECT_TRUE(HasMessage(run.messages, L"拡張子 2 件の登録を解除しました"));
    EXPECT_TRUE(HasMessage(run.messages, L"Zentrove.ini は残しました（再インストール時に使えます）"));
    EXPECT_EQ(run.messages.back(), L"アンインストールが完了しました。");
}

TEST_F(InstallerTest, UninstallEverythingDeletesOnlyWhatItInstalled)
{
    ASSERT_EQ(InstallFromTo(source, target).hr, S_OK);
    WriteText(Target(L"mine.txt"), "user file");
    // A user's file is left in the folder, so only the installed files go and the folder stays,
    // with a message naming it.
    Outcome run = UninstallAll(true);
    EXPECT_EQ(run.hr, S_OK);
    EXPECT_EQ(ListEntries(target), std::vector<std::wstring>{L"mine.txt"});
    EXPECT_TRUE(HasMessage(run.messages, L"使用中のファイルかほかのファイルがあるので、フォルダは残しました: " + target));

    DeleteFileW(Target(L"mine.txt").c_str());
    ASSERT_EQ(InstallFromTo(source, target).hr, S_OK);
    ASSERT_TRUE(CreateDirectoryTree(Target(L"docs")));
    WriteText(Target(L"docs\\guide.md"), "x");
    // A .old file whose base name is not in the distribution is removed too, so the folder empties
    // and is deleted.
    WriteText(Target(L"ZentroveSvg.exe.old"), "x");
    run = UninstallAll(true);
    EXPECT_FALSE(PathExists(target));
    EXPECT_TRUE(HasMessage(run.messages, L"フォルダを削除しました"));
    EXPECT_FALSE(QueryInstallState().registered);
}

TEST_F(InstallerTest, UninstallNeverDeletesAFolderThatIsNoInstall)
{
    // A library registered by hand from a downloads folder: that folder is not ours to delete.
    const std::wstring downloads = work.MakeDir(L"Downloads");
    WriteText(zv::JoinPath(downloads, L"Zentrove.dll"), "x");
    WriteText(zv::JoinPath(downloads, L"photo.jpg"), "x");
    // Registered by hand, with no install and no uninstall entry.
    ASSERT_EQ(zv::RegisterClsid(false, zv::JoinPath(downloads, L"Zentrove.dll")), S_OK);

    // Even with everything to delete, the folder is left untouched because it is not recognized as
    // an install folder; only the registration goes.
    const Outcome run = UninstallAll(true);
    EXPECT_EQ(run.hr, S_OK);
    EXPECT_TRUE(zv::FileExists(zv::JoinPath(downloads, L"Zentrove.dll")));
    EXPECT_TRUE(zv::FileExists(zv::JoinPath(downloads, L"photo.jpg")));
    EXPECT_TRUE(StartsWithAny(run.messages, L"Zentrove のフォルダではないので削除しませんでした"));
    EXPECT_FALSE(QueryInstallState().registered);
}

TEST_F(InstallerTest, UninstallKeepingSettingsLeavesTheUserFoldersOfAForeignFolder)
{
    // The same hand registration, uninstalled by the window's "keep the settings" choice: the
    // downloads folder's own "docs" and "licenses" are the user's.
    const std::wstring downloads = work.MakeDir(L"Downloads");
    WriteText(zv::JoinPath(downloads, L"Zentrove.dll"), "x");
    ASSERT_TRUE(CreateDirectoryTree(zv::JoinPath(downloads, L"docs\\thesis")));
    ASSERT_TRUE(CreateDirectoryTree(zv::JoinPath(downloads, L"licenses")));
    WriteText(zv::JoinPath(downloads, L"docs\\thesis\\draft.txt"), "x");
    WriteText(zv::JoinPath(downloads, L"docs\\notes.md"), "x");
    WriteText(zv::JoinPath(downloads, L"licenses\\key.txt"), "x");
    ASSERT_EQ(zv::RegisterClsid(false, zv::JoinPath(downloads, L"Zentrove.dll")), S_OK);

    // Keeping the settings in a folder that is no install must also leave its own docs and
    // licenses trees.
    EXPECT_EQ(UninstallAll(false).hr, S_OK);
    for (const wchar_t* kept : {L"docs\\thesis\\draft.txt", L"docs\\notes.md", L"licenses\\key.txt"})
        EXPECT_TRUE(zv::FileExists(zv::JoinPath(downloads, kept))) << zv::WideToUtf8(kept);
}

TEST_F(InstallerTest, UninstallWorksOnTheFolderItsEntryRecords)
{
    // A flat copy of the distribution, unpacked beside the user's own files and registered by
    // hand after the install: the entry still names the folder the install wrote.
    struct Case {
        const char* name;
        bool withEntry;
        bool deleteEverything;
    };
    const Case cases[] = {
        {"entry, keeping the settings", true, false},
        {"entry, everything", true, true},
        // Without an entry the registered library's folder is all there is to go by.
        {"no entry, keeping the settings", false, false},
        {"no entry, everything", false, true},
    };
    // The installed copy gets docs\guide.md and licenses\zlib\LICENSE, the hand-registered copy
    // its own docs and licenses files, so every case has both kinds of tree to tell apart.
    ASSERT_TRUE(CreateDirectoryTree(zv::JoinPath(source, L"docs")));
    ASSERT_TRUE(CreateDirectoryTree(zv::JoinPath(source, L"licenses\\zlib")));
    WriteText(zv::JoinPath(source, L"docs\\guide.md"), "guide");
    WriteText(zv::JoinPath(source, L"licenses\\zlib\\LICENSE"), "zlib");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses new folders numbered by n, since earlier cases leave theirs behind.
        const std::wstring installed = work.File(L"Install " + std::to_wstring(++n));
        ASSERT_EQ(InstallFromTo(source, installed).hr, S_OK);
        const std::wstring copy = work.MakeDir(L"dl " + std::to_wstring(n));
        MakeDistribution(copy, "v1");
        ASSERT_TRUE(CreateDirectoryTree(zv::JoinPath(copy, L"docs")));
        ASSERT_TRUE(CreateDirectoryTree(zv::JoinPath(copy, L"licenses\\otherapp")));
        WriteText(zv::JoinPath(copy, L"docs\\manual.md"), "the user's manual");
        WriteText(zv::JoinPath(copy, L"licenses\\otherapp\\LICENSE"), "another program's licence");
        WriteText(zv::JoinPath(copy, L"Zentrove.ini"), std::string(kShippedIni) + "; edited\r\n");
        // Registering the copy after the install makes the class point into the copy while the
        // uninstall entry still names the installed folder.
        ASSERT_EQ(zv::RegisterClsid(false, zv::JoinPath(copy, L"Zentrove.dll")), S_OK);
        if (!c.withEntry) {
            // Removing the entry leaves the registered copy's folder as the only place for the
            // uninstall to act on.
            ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, UninstallKeyPath().c_str()), ERROR_SUCCESS);
        }

        // With an entry, the uninstall works on the installed folder and must leave the copy
        // alone; without one it is the other way round.
        const std::wstring worked = c.withEntry ? installed : copy;
        const std::wstring spared = c.withEntry ? copy : installed;
        const std::map<std::wstring, std::string> before = FilesBelow(spared);
        // Both folders hold eight files: five program files, the INI, one document and one
        // licence.
        ASSERT_EQ(before.size(), 8u);  // program files, INI, a document and a licence

        EXPECT_EQ(UninstallAll(c.deleteEverything).hr, S_OK);
        // Every file in the untouched folder, contents included, must be exactly as before.
        EXPECT_EQ(FilesBelow(spared), before);
        EXPECT_FALSE(PathExists(zv::JoinPath(worked, L"Zentrove.dll")));
        EXPECT_FALSE(PathExists(zv::JoinPath(worked, L"licenses")));
        // The INI survives only when the settings are kept.
        EXPECT_EQ(PathExists(zv::JoinPath(worked, L"Zentrove.ini")), !c.deleteEverything);
        EXPECT_FALSE(QueryInstallState().registered);
        // In every case the uninstall entry is gone afterwards.
        EXPECT_TRUE(ReadUserRegString(UninstallKeyPath(), L"InstallLocation").empty());
    }
}

TEST_F(InstallerTest, UninstallWithNothingInstalledSucceeds)
{
    const Outcome run = UninstallAll(true);
    EXPECT_EQ(run.hr, S_OK);
    // With nothing registered, zero bindings are removed and the run still completes with the
    // usual last message.
    EXPECT_TRUE(HasMessage(run.messages, L"拡張子 0 件の登録を解除しました"));
    EXPECT_EQ(run.messages.back(), L"アンインストールが完了しました。");
}

TEST(FinishUninstall, RefusesWhatIsNoInstallFolderAndAcceptsAGoneOne)
{
    TempDir dir;
    const std::wstring other = dir.MakeDir(L"other");
    WriteText(zv::JoinPath(other, L"Zentrove.dll"), "x");
    // A folder holding only the library is not accepted as an install folder: it returns 1 and
    // deletes nothing.
    EXPECT_EQ(FinishUninstall(other, 0), 1);
    EXPECT_TRUE(zv::FileExists(zv::JoinPath(other, L"Zentrove.dll")));
    EXPECT_FALSE(RemoveInstallFolder(other));
    // The drive root and an empty path are refused as well.
    EXPECT_EQ(FinishUninstall(L"C:\\", 0), 1);
    EXPECT_EQ(FinishUninstall(L"", 0), 1);
    // A folder that no longer exists counts as already finished.
    EXPECT_EQ(FinishUninstall(dir.File(L"gone"), 0), 0);
}

TEST(FinishUninstall, KeepsTryingWhileAFileIsBusy)
{
    // The first try deletes "ZentroveConfig.exe" but not a library still held open; the later
    // tries must still delete it once it is free.
    TempDir dir;
    const std::wstring installed = dir.MakeDir(L"Zentrove");
    MakeDistribution(installed, "v1");
    // Shared for reading only, so deleting the library fails until the thread closes the handle
    // about one second later.
    HANDLE held = CreateFileW(zv::JoinPath(installed, L"Zentrove.dll").c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
        Sleep(1000);
        CloseHandle(held);
    });
    // It returns 0 only after the held library is freed and the whole folder is gone.
    EXPECT_EQ(FinishUninstall(installed, 0), 0);
    release.join();
    EXPECT_FALSE(PathExists(installed));
}

namespace {

std::wstring TestBinaryDir()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring path = self;
    // GetModuleFileNameW with a null module gives this test program's path; everything after the
    // last separator is cut off.
    return path.substr(0, path.find_last_of(L"\\/"));
}

// Starts program with the arguments; the process handle, empty on failure.
zv::UniqueHandle Start(const std::wstring& program, const std::wstring& arguments, DWORD* pid = nullptr)
{
    // The program path is quoted so folders with spaces survive; CreateProcessW may write into the
    // command line, hence the writable data() buffer.
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return {};
    // The thread handle is not needed, so only the process handle is kept.
    CloseHandle(info.hThread);
    if (pid) *pid = info.dwProcessId;
    return zv::UniqueHandle(info.hProcess);
}

} // namespace

TEST(FinishUninstall, CleanupCopyWaitsForItsParentBeforeDeleting)
{
    TempDir dir;
    const std::wstring installed = dir.MakeDir(L"Zentrove");
    MakeDistribution(installed, "v1");

    DWORD parentPid = 0;
    // A separate dummy process stands as the parent whose end the cleanup copy must wait for.
    zv::UniqueHandle parent = Start(zv::JoinPath(TestBinaryDir(), L"zv_shell_dummy.exe"), L"", &parentPid);
    ASSERT_TRUE(parent);
    // The config program sits one folder above the test binaries and is started with the folder
    // and the parent's process id.
    zv::UniqueHandle cleanup = Start(zv::JoinPath(TestBinaryDir(), L"..\\ZentroveConfig.exe"),
                                     L"/finishuninstall \"" + installed + L"\" /parentpid " +
                                         std::to_wstring(parentPid));
    ASSERT_TRUE(cleanup);
    // Without the wait the first try, 250 ms in, would already have removed the folder.
    EXPECT_EQ(WaitForSingleObject(cleanup.Get(), 1500), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(zv::FileExists(zv::JoinPath(installed, L"ZentroveConfig.exe")));
    // Ending the parent releases the wait; the cleanup then has up to two minutes to finish, exit
    // with 0 and remove the folder.
    TerminateProcess(parent.Get(), 0);
    ASSERT_EQ(WaitForSingleObject(cleanup.Get(), 120000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exitCode = 99;
    GetExitCodeProcess(cleanup.Get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_FALSE(PathExists(installed));
}

TEST(FinishUninstall, AProcessYoungerThanItselfIsNotItsParent)
{
    // The id of a parent that has ended can be given to a new process: that one is not waited for.
    TempDir dir;
    const std::wstring installed = dir.MakeDir(L"Zentrove");
    MakeDistribution(installed, "v1");
    DWORD pid = 0;
    zv::UniqueHandle younger = Start(zv::JoinPath(TestBinaryDir(), L"zv_shell_dummy.exe"), L"", &pid);
    ASSERT_TRUE(younger);
    // The dummy was started after this test process, so its id cannot belong to the caller's
    // parent; FinishUninstall does not wait for it, returns 0 and the folder is gone.
    EXPECT_EQ(FinishUninstall(installed, pid), 0);
    EXPECT_FALSE(PathExists(installed));
    TerminateProcess(younger.Get(), 0);
}
