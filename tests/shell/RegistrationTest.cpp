// Registration of the provider class and of extensions, under redirected HKCU and HKLM.
#include "RegistryRedirect.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"

#include "engine/Config.h"
#include "engine/Log.h"
#include "engine/StringUtil.h"
#include "shell/lib/Registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using zvtest::KeyExists;
using zvtest::ReadValue;
using zvtest::ValueExists;

namespace {

// The class identifier as registry text, upper-case and braced.
const wchar_t kOurs[] = L"{109A615E-22C9-41D2-90D8-D3D3856B947D}";
const wchar_t kClassKey[] = L"SOFTWARE\\Classes\\CLSID\\{109A615E-22C9-41D2-90D8-D3D3856B947D}";
const wchar_t kServerKey[] =
    L"SOFTWARE\\Classes\\CLSID\\{109A615E-22C9-41D2-90D8-D3D3856B947D}\\InprocServer32";
// Stores the handler each extension had before binding. The value name is the extension, with a
// "|sfa" suffix for the SystemFileAssociations key.
const wchar_t kBackupKey[] = L"SOFTWARE\\Zentrove\\PreviousThumbnailHandlers";
const wchar_t kApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
// Foreign class identifiers, used as other handlers' values.
const wchar_t kOtherX[] = L"{11111111-2222-3333-4444-555555555555}";
const wchar_t kOtherY[] = L"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";

// The ShellEx handler key for one extension under Classes, relative to whichever root the caller
// passes.
std::wstring Plain(const std::wstring& ext)
{
    return L"SOFTWARE\\Classes\\" + ext + L"\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
}

// The same ShellEx subkey under SystemFileAssociations, the second key each binding writes.
std::wstring Sfa(const std::wstring& ext)
{
    return L"SOFTWARE\\Classes\\SystemFileAssociations\\" + ext +
           L"\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}";
}

// An ASSERT here returns only from the helper, so the calling test goes on, though gtest still
// marks it failed.
void Put(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& data)
{
    ASSERT_EQ(zv::RegWriteString(root, key, name, data), ERROR_SUCCESS);
}

class Registration : public ::testing::Test {
protected:
    // Every test asserts the redirect is in place before touching HKCU or HKLM.
    void SetUp() override { ASSERT_TRUE(redirect_.ok()); }

    struct Counts {
        // Both counts start at -1, so a count the sync never wrote differs from a real zero.
        int32_t added = -1;
        int32_t removed = -1;
    };
    // machine picks HKLM instead of HKCU, as the per-machine test shows.
    Counts Sync(const std::vector<std::wstring>& wanted, bool machine = false)
    {
        Counts c;
        zv::SyncExtensionRegistrations(machine, wanted, &c.added, &c.removed);
        return c;
    }

    zvtest::RegistryRedirect redirect_;
    zvtest::TempDir dir_;
};

TEST_F(Registration, ClsidTextIsUpperCaseWithBraces)
{
    EXPECT_EQ(zv::ClsidString(), kOurs);
    EXPECT_EQ(zv::ShellExKeyPath(L".psd"), Plain(L".psd"));
    EXPECT_EQ(zv::SfaShellExKeyPath(L".psd"), Sfa(L".psd"));
}

TEST_F(Registration, ClassRegistrationWritesExactlyTheClassAndServerValues)
{
    // The file needs only to exist; two bytes suffice, since registration succeeds without the
    // file being loadable.
    const std::wstring dll = dir_.Write(L"Zentrove.dll", std::string("MZ"));
    ASSERT_EQ(zv::RegisterClsid(false, dll), S_OK);

    DWORD type = 0;
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, kClassKey, nullptr, &type), L"Zentrove Thumbnail Provider");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, kServerKey, nullptr, &type), dll);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, kServerKey, L"ThreadingModel", &type), L"Apartment");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Per user touches neither the machine's class nor its approved list.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, kApprovedKey, kOurs));

    // Unregistering removes the whole class key, the server subkey included.
    zv::UnregisterClsid(false);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClassKey));
}

TEST_F(Registration, PerMachineClassIsApprovedAndUnapproved)
{
    const std::wstring dll = dir_.Write(L"Zentrove.dll", std::string("MZ"));
    // A foreign approved value set beforehand must survive our unregistration.
    Put(HKEY_LOCAL_MACHINE, kApprovedKey, L"{OTHER}", L"Someone else");
    ASSERT_EQ(zv::RegisterClsid(true, dll), S_OK);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kServerKey, nullptr), dll);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kApprovedKey, kOurs), L"Zentrove Thumbnail Provider");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClassKey));

    zv::UnregisterClsid(true);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, kApprovedKey, kOurs));
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kApprovedKey, L"{OTHER}"), L"Someone else");
}

TEST_F(Registration, ClassRegistrationOfAMissingFileWritesNothing)
{
    // A missing file, an empty path and a folder all return the same file-not-found code, and none
    // leaves a class key.
    EXPECT_EQ(zv::RegisterClsid(false, dir_.File(L"missing.dll")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(zv::RegisterClsid(false, L""), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(zv::RegisterClsid(false, dir_.Path()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClassKey));
}

TEST_F(Registration, WantedEntriesAreNormalisedBeforeBinding)
{
    struct Case {
        const char* label;
        std::vector<std::wstring> wanted;
        std::vector<std::wstring> bound;
    };
    // Names are trimmed, lower-cased and given a leading dot, while any that end up shorter than
    // two characters after the dot or contain a separator, a second dot or a control character are
    // dropped.
    const Case cases[] = {
        {"upper case with blanks", {L"  PSD \t"}, {L".psd"}},
        {"bare", {L"psd"}, {L".psd"}},
        {"with dot", {L".psd"}, {L".psd"}},
        {"two letters get a dot", {L"ai"}, {L".ai"}},
        {"single letter dropped", {L"p"}, {}},
        {"lone dot dropped", {L"."}, {}},
        {"empty and blank dropped", {L"", L"   "}, {}},
        {"duplicates bind once", {L".psd", L"PSD", L"psd "}, {L".psd"}},
        {"a backslash would nest keys", {L".ps\\d", L"a\\b"}, {}},
        {"characters no file name ends with", {L".a/b", L".c:d", L".e*", L".f?", L".g\"", L".h|", L".i<>"}, {}},
        {"a second dot", {L".tar.gz"}, {}},
        {"a control character", {L".a\tb"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Counts counts = Sync(c.wanted);
        EXPECT_EQ(zv::ListBoundExtensions(false), c.bound);
        // Three spellings of psd bind one extension, so added is 1, the count of distinct valid
        // names.
        EXPECT_EQ(counts.added, static_cast<int32_t>(c.bound.size()));
        for (const auto& ext : c.bound) {
            EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Plain(ext), nullptr), kOurs);
            EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Sfa(ext), nullptr), kOurs);
        }
        // Unbinding everything after each case keeps one case's bindings from reaching the next.
        Sync({});
        EXPECT_TRUE(zv::ListBoundExtensions(false).empty());
    }
}

TEST_F(Registration, KeyThatIsNoPlainExtensionIsSkippedWithALogLine)
{
    // The config's captured log is checked below for the skip line.
    zvtest::ScopedConfig config("", 2);
    const Counts counts = Sync({L".ps\\d", L".ok"});
    EXPECT_EQ(counts.added, 1);
    EXPECT_EQ(zv::ListBoundExtensions(false), std::vector<std::wstring>{L".ok"});
    // A backslash would have created a nested .ps key, and its absence shows nothing of the bad
    // name was written.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Classes\\.ps"));
    // The log line quotes the rejected name as given, backslash included.
    EXPECT_TRUE(config.LogHas("拡張子として使えない名前なので登録しません: .ps\\d")) << config.LogText();
}

TEST_F(Registration, ReplacedHandlerIsBackedUpAndRestoredOnUnbinding)
{
    // Both keys hold foreign handlers, and each is saved under its own backup value name.
    Put(HKEY_CURRENT_USER, Plain(L".psd"), nullptr, kOtherX);
    Put(HKEY_CURRENT_USER, Sfa(L".psd"), nullptr, kOtherY);

    Counts c = Sync({L".psd"});
    EXPECT_EQ(c.added, 1);
    EXPECT_EQ(c.removed, 0);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Plain(L".psd"), nullptr), kOurs);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Sfa(L".psd"), nullptr), kOurs);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, kBackupKey, L".psd"), kOtherX);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, kBackupKey, L".psd|sfa"), kOtherY);

    // Unbinding counts per extension, so one extension with two keys restored gives removed 1.
    c = Sync({});
    EXPECT_EQ(c.added, 0);
    EXPECT_EQ(c.removed, 1);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Plain(L".psd"), nullptr), kOtherX);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Sfa(L".psd"), nullptr), kOtherY);
    // The last backup value gone takes the backup key and its parent with it.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kBackupKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Zentrove"));
}

TEST_F(Registration, RestoreIsLogged)
{
    const std::wstring log = dir_.File(L"zv.log");
    // The log goes to a file at info level and is switched off before the file is read.
    zv::SetLogOutput(zv::kLogInfo, log);
    Put(HKEY_CURRENT_USER, Plain(L".psd"), nullptr, kOtherX);
    Sync({L".psd"});
    Sync({});
    zv::SetLogOutput(zv::kLogOff, L"");
    const std::string text = zvtest::ReadAllText(log);
    // The restore line names the extension and the handler that was put back.
    EXPECT_NE(text.find(zv::WideToUtf8(std::wstring(L".psd の登録を元に戻しました: ") + kOtherX)),
              std::string::npos) << text;
    // The summary line reports added 0 and removed 1 for HKCU.
    EXPECT_NE(text.find(zv::WideToUtf8(L"拡張子の登録を同期: 追加 0 件 / 解除 1 件 (HKCU)")),
              std::string::npos) << text;
}

TEST_F(Registration, OurOwnAssociationValueIsNotBackedUp)
{
    // Our class in lower case still counts as ours, so no backup is made, and unbinding deletes
    // the key rather than restoring it.
    Put(HKEY_CURRENT_USER, Sfa(L".psd"), nullptr, L"{109a615e-22c9-41d2-90d8-d3d3856b947d}");
    Sync({L".psd"});
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kBackupKey));
    Sync({});
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Sfa(L".psd")));
}

TEST_F(Registration, UnbindingLeavesAnotherHandlersAssociationKeyAlone)
{
    Sync({L".psd"});
    // Unbinding removes a key only while it holds our value, so the association key taken over in
    // between keeps the other handler.
    Put(HKEY_CURRENT_USER, Sfa(L".psd"), nullptr, kOtherY);  // someone took it over since
    Sync({});
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Plain(L".psd")));
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Sfa(L".psd"), nullptr), kOtherY);
}

TEST_F(Registration, ExtensionWhoseBackupCannotBeSavedIsNotBound)
{
    Put(HKEY_CURRENT_USER, Plain(L".psd"), nullptr, kOtherX);
    // Only volatile subkeys may live under a volatile key, so writing the backup fails.
    HKEY volatileKey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Zentrove", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &volatileKey, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(volatileKey);
    // This probe confirms the backup write fails before the sync runs, so the test checks the sync
    // and not the setup.
    ASSERT_NE(zv::RegWriteString(HKEY_CURRENT_USER, kBackupKey, L"probe", L"x"), ERROR_SUCCESS);

    const Counts c = Sync({L".psd", L".ai"});
    // When saving the old handler fails, .psd keeps it and is not counted, while .ai in the same
    // sync still binds.
    EXPECT_EQ(c.added, 1);  // .ai had nothing to back up
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Plain(L".psd"), nullptr), kOtherX);
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Plain(L".ai"), nullptr), kOurs);
    EXPECT_EQ(zv::ListBoundExtensions(false), std::vector<std::wstring>{L".ai"});
}

TEST_F(Registration, SecondIdenticalSyncChangesAndCountsNothing)
{
    Put(HKEY_CURRENT_USER, Plain(L".psd"), nullptr, kOtherX);
    Sync({L".psd", L".eps"});
    // The second sync finds both extensions already ours, so it writes no backup over the saved
    // one.
    const Counts c = Sync({L".psd", L".eps"});
    EXPECT_EQ(c.added, 0);
    EXPECT_EQ(c.removed, 0);
    // The backup still holds the earlier handler, not our own class.
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, kBackupKey, L".psd"), kOtherX);
}

TEST_F(Registration, SyncUnbindsWhatIsNoLongerWanted)
{
    Sync({L".psd", L".eps", L".ai"});
    // .psd and .ai are unbound, .svg is added and .eps is left as it is, giving added 1 and
    // removed 2.
    const Counts c = Sync({L".eps", L".svg"});
    EXPECT_EQ(c.added, 1);
    EXPECT_EQ(c.removed, 2);
    auto bound = zv::ListBoundExtensions(false);
    // Sorted because the listing order is not part of what is checked.
    std::sort(bound.begin(), bound.end());
    EXPECT_EQ(bound, (std::vector<std::wstring>{L".eps", L".svg"}));
}

TEST_F(Registration, BackupKeyStaysWhileItsParentHasOtherSubkeys)
{
    Put(HKEY_CURRENT_USER, L"SOFTWARE\\Zentrove\\Other", L"x", L"y");
    Put(HKEY_CURRENT_USER, Plain(L".psd"), nullptr, kOtherX);
    Sync({L".psd"});
    Sync({});
    // The parent key is deleted only when empty, so another subkey keeps it.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kBackupKey));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Zentrove\\Other"));
}

TEST_F(Registration, OnlyDottedKeysWithOurPlainValueCountAsBound)
{
    Put(HKEY_CURRENT_USER, Plain(L"psd"), nullptr, kOurs);         // no dot
    Put(HKEY_CURRENT_USER, Plain(L"."), nullptr, kOurs);           // the dot alone
    Put(HKEY_CURRENT_USER, Plain(L".eps"), nullptr, kOtherX);      // someone else's
    Put(HKEY_CURRENT_USER, Sfa(L".ai"), nullptr, kOurs);           // association key only
    Put(HKEY_CURRENT_USER, Plain(L".TIF"), nullptr, L"{109a615e-22c9-41d2-90d8-d3d3856b947d}");
    // Listing reads only plain keys. It keeps dotted names longer than the dot whose value matches
    // our class ignoring case, reported lower-cased, so .TIF becomes .tif.
    EXPECT_EQ(zv::ListBoundExtensions(false), std::vector<std::wstring>{L".tif"});
    EXPECT_TRUE(zv::ListBoundExtensions(true).empty());
}

TEST_F(Registration, PerMachineSyncWorksInTheMachineRootOnly)
{
    const Counts c = Sync({L".psd"}, true);
    EXPECT_EQ(c.added, 1);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, Plain(L".psd"), nullptr), kOurs);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Plain(L".psd")));
    EXPECT_EQ(zv::ListBoundExtensions(true), std::vector<std::wstring>{L".psd"});
    EXPECT_TRUE(zv::ListBoundExtensions(false).empty());
}

TEST_F(Registration, ReadStringTakesTextValuesOnlyTrimmedAndUnexpanded)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\T", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr), ERROR_SUCCESS);
    const wchar_t padded[] = L"  value \r\n";
    // Stored padded; the reader returns the REG_SZ text trimmed.
    RegSetValueExW(key, L"sz", 0, REG_SZ, reinterpret_cast<const BYTE*>(padded), sizeof(padded));
    const wchar_t expand[] = L"%TEMP%\\x";
    RegSetValueExW(key, L"expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand), sizeof(expand));
    const DWORD number = 7;
    RegSetValueExW(key, L"dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
    // Values over the buffer come back empty, not cut.
    const std::wstring big(600, L'a');  // 1202 bytes: over the 1024-byte buffer
    RegSetValueExW(key, L"big", 0, REG_SZ, reinterpret_cast<const BYTE*>(big.c_str()),
                   static_cast<DWORD>((big.size() + 1) * 2));
    // Stored with no terminating NUL; the reader still returns both characters.
    const wchar_t noNul[] = {L'a', L'b'};
    RegSetValueExW(key, L"nonul", 0, REG_SZ, reinterpret_cast<const BYTE*>(noNul), sizeof(noNul));
    RegCloseKey(key);

    EXPECT_EQ(zv::RegReadString(HKEY_CURRENT_USER, L"SOFTWARE\\T", L"sz"), L"value");
    EXPECT_EQ(zv::RegReadString(HKEY_CURRENT_USER, L"SOFTWARE\\T", L"expand"), L"%TEMP%\\x");
    // Non-text types, missing values and missing keys all read as empty.
    EXPECT_EQ(zv::RegReadString(HKEY_CURRENT_USER, L"SOFTWARE\\T", L"dword"), L"");
    EXPECT_EQ(zv::RegReadString(HKEY_CURRENT_USER, L"SOFTWARE\\T", L"big"), L"");
    EXPECT_EQ(zv::RegReadString(HKEY_CURRENT_USER, L"SOFTWARE\\T", L"nonul"), L"ab");
    EXPECT_EQ(zv::RegReadString(HKEY_CURRENT_USER, L"SOFTWARE\\T", L"missing"), L"");
    EXPECT_EQ(zv::RegReadString(HKEY_CURRENT_USER, L"SOFTWARE\\Missing", nullptr), L"");
}

TEST_F(Registration, QueryFindsTheUsersAssociationKeyBeforeTheMachinesPlainKey)
{
    Put(HKEY_CURRENT_USER, Sfa(L".psd"), nullptr, kOtherY);
    Put(HKEY_LOCAL_MACHINE, Plain(L".psd"), nullptr, kOtherX);
    Put(HKEY_LOCAL_MACHINE, std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + kOtherY, nullptr, L"Machine Y");

    // The input is normalised, and the user's association key wins over the machine's plain key.
    // The display name comes from the class key, taken from the machine root while the user has
    // none.
    zv::HandlerInfo info = zv::QueryExtensionHandler(L" PSD ");
    EXPECT_EQ(info.clsid, kOtherY);
    EXPECT_FALSE(info.inMachine);
    EXPECT_FALSE(info.isOurs);
    EXPECT_EQ(info.name, L"Machine Y");

    Put(HKEY_CURRENT_USER, std::wstring(L"SOFTWARE\\Classes\\CLSID\\") + kOtherY, nullptr, L"User Y");
    // Once the user root has the class key too, its name is preferred.
    EXPECT_EQ(zv::QueryExtensionHandler(L".psd").name, L"User Y");
}

TEST_F(Registration, QueryReportsMachineAndOurOwnBinding)
{
    Sync({L".eps"}, true);
    // The binding exists only in HKLM, so inMachine is true and the value matches ours.
    zv::HandlerInfo info = zv::QueryExtensionHandler(L"eps");
    EXPECT_EQ(info.clsid, kOurs);
    EXPECT_TRUE(info.isOurs);
    EXPECT_TRUE(info.inMachine);

    info = zv::QueryExtensionHandler(L".none");
    EXPECT_TRUE(info.clsid.empty());
    EXPECT_FALSE(info.isOurs);
    EXPECT_FALSE(info.inMachine);
    // A single-letter name finds nothing, as it is no valid extension.
    EXPECT_TRUE(zv::QueryExtensionHandler(L"x").clsid.empty());
}

TEST_F(Registration, ServerRegistrationBindsTheConfiguredExtensionsAndUnregistrationRestores)
{
    const std::wstring ini = dir_.Write(L"Zentrove.ini",
        std::string("[extensions]\r\n.psd = psd, wic\r\neps = eps\r\n.off =\r\n"));
    zv::SetConfigPath(ini);
    zv::Config::Instance().Reload();
    Put(HKEY_CURRENT_USER, Plain(L".psd"), nullptr, kOtherX);
    // .old was bound earlier but is not configured, so registration unbinds it.
    Put(HKEY_CURRENT_USER, Plain(L".old"), nullptr, kOurs);  // bound earlier, no longer wanted

    // Two rounds each show that registering again changes nothing.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(zv::RegisterServer(false), S_OK);
        // The server value is the path ModulePath reports.
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, kServerKey, nullptr), zv::ModulePath());
        auto bound = zv::ListBoundExtensions(false);
        std::sort(bound.begin(), bound.end());
        EXPECT_EQ(bound, (std::vector<std::wstring>{L".eps", L".psd"}));
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, kBackupKey, L".psd"), kOtherX);
    }
    // Unregistering twice also ends in the same state, with the backup restored and the backup
    // root gone.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(zv::UnregisterServer(false), S_OK);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kClassKey));
        EXPECT_TRUE(zv::ListBoundExtensions(false).empty());
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, Plain(L".psd"), nullptr), kOtherX);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Zentrove"));
    }
    // Clearing the path keeps later tests from reading this file.
    zv::SetConfigPath(L"");
}

TEST_F(Registration, ServerRegistrationWithoutAnyChainUnbindsEverything)
{
    // A configuration file that does not exist lists no extensions, so registering still writes
    // the class but unbinds .psd.
    zv::SetConfigPath(dir_.File(L"none.ini"));
    zv::Config::Instance().Reload();
    Sync({L".psd"});
    ASSERT_EQ(zv::RegisterServer(false), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kClassKey));
    EXPECT_TRUE(zv::ListBoundExtensions(false).empty());
    zv::SetConfigPath(L"");
}

} // namespace
