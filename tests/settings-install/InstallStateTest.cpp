// Install state, the INI choice, the distribution check and the ffmpeg search.
#include "InstallTestSupport.h"

#include "engine/StringUtil.h"
#include "settings/DirectoryTree.h"
#include "settings/InstallState.h"
#include "shell/lib/Registration.h"

#include <gtest/gtest.h>

using namespace zvtest;

namespace {

// The per-user InprocServer32 key of the provider class. Its default value is the library path
// that QueryInstallState reads, so writing it here gives a test a registration without running the
// installer.
const std::wstring kServerKey =
    L"SOFTWARE\\Classes\\CLSID\\{109A615E-22C9-41D2-90D8-D3D3856B947D}\\InprocServer32";

// ASSERT_EQ inside a void helper returns only from this helper on failure; the calling test goes
// on running, with the failure recorded.
void SetUserString(const std::wstring& subkey, const wchar_t* name, const std::wstring& text)
{
    ASSERT_EQ(zv::RegWriteString(HKEY_CURRENT_USER, subkey, name, text), ERROR_SUCCESS);
}

// Stores the bytes exactly as given, as REG_BINARY with no terminator added, so a test can build
// values that are not well-formed strings and see how ReadUserRegString handles them.
void SetUserBinary(const std::wstring& subkey, const wchar_t* name, const std::vector<BYTE>& data)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
}

} // namespace

TEST(InstallState, NothingInstalledReadsEmpty)
{
    ScratchProfile profile;
    ASSERT_TRUE(profile.ok());
    // The scratch profile starts with empty redirected registry roots, so every flag reads false,
    // every string empty and the count zero.
    const InstallState state = QueryInstallState();
    EXPECT_FALSE(state.registered);
    EXPECT_FALSE(state.dllMissing);
    EXPECT_FALSE(state.runsFromInstallDir);
    EXPECT_TRUE(state.installDir.empty());
    EXPECT_TRUE(state.dllPath.empty());
    EXPECT_TRUE(state.displayVersion.empty());
    EXPECT_EQ(state.registeredCount, 0);
}

TEST(InstallState, RegisteredClassGivesFolderOfItsLibrary)
{
    ScratchProfile profile;
    ASSERT_TRUE(profile.ok());
    TempDir dir;
    // The library file really exists here, so dllMissing stays false; in the next test the file is
    // absent and the flag turns true.
    WriteText(dir.File(L"Zentrove.dll"), "x");
    SetUserString(kServerKey, nullptr, dir.File(L"Zentrove.dll"));
    // InstallLocation deliberately names another folder: the expectation below shows installDir is
    // taken from the registered library's folder, while DisplayVersion still comes from the
    // uninstall entry.
    SetUserString(UninstallKeyPath(), L"InstallLocation", L"C:\\elsewhere");
    SetUserString(UninstallKeyPath(), L"DisplayVersion", L"1.2.0");
    // Binding one extension to the class id is what makes registeredCount come out as 1.
    ASSERT_EQ(zv::RegWriteString(HKEY_CURRENT_USER, zv::ShellExKeyPath(L".zvtest"), nullptr,
                                 zv::ClsidString()),
              ERROR_SUCCESS);

    const InstallState state = QueryInstallState();
    EXPECT_TRUE(state.registered);
    EXPECT_FALSE(state.dllMissing);
    EXPECT_EQ(state.installDir, dir.Path());
    EXPECT_EQ(state.displayVersion, L"1.2.0");
    EXPECT_FALSE(state.runsFromInstallDir);
    EXPECT_EQ(state.registeredCount, 1);

    // The running program's folder, in another letter case, is the install folder.
    SetUserString(kServerKey, nullptr, zv::ToLower(zv::ModuleDir()) + L"\\Zentrove.dll");
    // The module folder is lowered before being written, so this passes only because the folder
    // comparison ignores letter case.
    EXPECT_TRUE(QueryInstallState().runsFromInstallDir);
}

TEST(InstallState, PathWithoutFolderFallsBackToUninstallEntry)
{
    ScratchProfile profile;
    ASSERT_TRUE(profile.ok());
    // A bare file name has no folder part: installDir falls back to the entry's InstallLocation,
    // and dllMissing is true because no such file is found.
    SetUserString(kServerKey, nullptr, L"Zentrove.dll");
    SetUserString(UninstallKeyPath(), L"InstallLocation", L"C:\\from-entry");
    const InstallState state = QueryInstallState();
    EXPECT_TRUE(state.registered);
    EXPECT_TRUE(state.dllMissing);
    EXPECT_EQ(state.installDir, L"C:\\from-entry");
}

TEST(InstallState, UninstallEntryWithoutClassStillNamesTheFolder)
{
    ScratchProfile profile;
    ASSERT_TRUE(profile.ok());
    // With no class key, registered is false, yet the folder and version are still read from the
    // entry; since that folder is the test's own module folder, runsFromInstallDir is true.
    SetUserString(UninstallKeyPath(), L"InstallLocation", zv::ModuleDir());
    SetUserString(UninstallKeyPath(), L"DisplayVersion", L"1.3.1");
    const InstallState state = QueryInstallState();
    EXPECT_FALSE(state.registered);
    EXPECT_FALSE(state.dllMissing);
    EXPECT_EQ(state.installDir, zv::ModuleDir());
    EXPECT_EQ(state.displayVersion, L"1.3.1");
    EXPECT_TRUE(state.runsFromInstallDir);
}

TEST(InstallState, RegistryStringsAreCutAt2048Bytes)
{
    ScratchProfile profile;
    ASSERT_TRUE(profile.ok());
    // 2048 bytes holding 'a' at every even offset and zero at every odd one are 1024 little-endian
    // UTF-16 'a' characters with no terminator; the read below must return all 1024 of them.
    std::vector<BYTE> full(2048);
    for (size_t i = 0; i < full.size(); i += 2) full[i] = 'a';
    SetUserBinary(L"Software\\ZvLong", L"full", full);
    // 2050 bytes is 1025 characters, one past the limit; the expectation shows such a value reads
    // as an empty string rather than a shortened one.
    std::vector<BYTE> longer(2050, 0);
    for (size_t i = 0; i < longer.size(); i += 2) longer[i] = 'b';
    SetUserBinary(L"Software\\ZvLong", L"longer", longer);
    EXPECT_EQ(ReadUserRegString(L"Software\\ZvLong", L"full"), std::wstring(1024, L'a'));
    EXPECT_EQ(ReadUserRegString(L"Software\\ZvLong", L"longer"), L"");
    // A key that does not exist also reads as empty, with a null value name meaning the default
    // value.
    EXPECT_EQ(ReadUserRegString(L"Software\\ZvMissing", nullptr), L"");
}

TEST(InstallState, DefaultInstallFolderIsUnderLocalAppData)
{
    ScratchProfile profile;
    ASSERT_TRUE(profile.ok());
    // DefaultInstallDir is the scratch LocalAppData plus \Programs\Zentrove; the comparison
    // ignores case, and the streamed text shows the actual path on failure.
    EXPECT_TRUE(zv::EqualsNoCase(GetDefaultInstallDir(), profile.DefaultInstallDir()))
        << zv::WideToUtf8(GetDefaultInstallDir());
}

TEST(InstallState, IniPathFollowsTheInstall)
{
    ScratchProfile profile;
    ASSERT_TRUE(profile.ok());
    // With nothing installed the INI beside the running program is used.
    const std::wstring beside = zv::JoinPath(zv::ModuleDir(), L"Zentrove.ini");
    EXPECT_EQ(GetIniPath(), beside);

    // Registered, but the installed INI is missing: the one beside the program.
    TempDir installed;
    WriteText(installed.File(L"Zentrove.dll"), "x");
    SetUserString(kServerKey, nullptr, installed.File(L"Zentrove.dll"));
    // The library is registered, but as long as its folder has no INI the answer stays the one
    // beside the program.
    EXPECT_EQ(GetIniPath(), beside);
    WriteText(installed.File(L"Zentrove.ini"), "[general]\r\n");
    // Once the installed folder holds an INI, that file wins.
    EXPECT_EQ(GetIniPath(), installed.File(L"Zentrove.ini"));
}

TEST(InstallState, IniKeptByAnEarlierUninstallIsEditedBeforeInstalling)
{
    ScratchProfile profile;
    ASSERT_TRUE(profile.ok());
    // Nothing is registered here; only the default install folder and an INI in it exist, as an
    // uninstall that keeps the settings leaves them.
    ASSERT_TRUE(CreateDirectoryTree(profile.DefaultInstallDir()));
    const std::wstring kept = zv::JoinPath(profile.DefaultInstallDir(), L"Zentrove.ini");
    WriteText(kept, "[general]\r\n");
    EXPECT_TRUE(zv::EqualsNoCase(GetIniPath(), kept)) << zv::WideToUtf8(GetIniPath());
}

TEST(InstallState, DistributionCheckReportsTheFirstMissingFile)
{
    // Each case lists the files written and the name the check must report, in the order
    // Zentrove.dll, ZentroveConfig.exe, Zentrove.ini; the other program and text files are never
    // required.
    struct Case {
        std::vector<const wchar_t*> present;
        const wchar_t* missing;  // nullptr: complete
    };
    const Case cases[] = {
        {{L"Zentrove.ini"}, L"Zentrove.dll"},
        {{L"Zentrove.dll"}, L"ZentroveConfig.exe"},
        {{L"Zentrove.dll", L"ZentroveConfig.exe"}, L"Zentrove.ini"},
        {{L"Zentrove.dll", L"ZentroveConfig.exe", L"Zentrove.ini"}, nullptr},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const wchar_t* name : c.present) WriteText(dir.File(name), "x");
        // The sentinel proves the out parameter is written only when something is missing and left
        // alone for a complete folder.
        std::wstring missing = L"unchanged";
        EXPECT_EQ(CheckDistributionFolder(dir.Path(), &missing), c.missing == nullptr);
        EXPECT_EQ(missing, c.missing ? c.missing : L"unchanged");
        // A null out parameter is accepted and gives the same verdict.
        EXPECT_EQ(CheckDistributionFolder(dir.Path(), nullptr), c.missing == nullptr);
    }
}

TEST(InstallState, FfmpegIsSearchedOnlyInThePathFolders)
{
    // Three folders: one empty, one with a space in its name holding ffmpeg.exe, and one made the
    // current folder, also holding ffmpeg.exe, so any search of the current folder would show up
    // as a wrong result.
    TempDir dir;
    const std::wstring empty = dir.MakeDir(L"empty");
    const std::wstring bin = dir.MakeDir(L"bin dir");
    const std::wstring current = dir.MakeDir(L"current");
    WriteText(zv::JoinPath(bin, L"ffmpeg.exe"), "MZ");
    WriteText(zv::JoinPath(current, L"ffmpeg.exe"), "MZ");
    wchar_t oldCurrent[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, oldCurrent);
    // The old current folder is restored at the end; an assertion failing before that would leave
    // the changed one in place for later tests.
    ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));

    {
        // The current folder, given as "." or not at all, is never searched.
        PathScope path(L".;" + empty + L";;");
        // "." and the empty entries between the trailing semicolons must all be skipped, leaving
        // only the empty folder, so nothing is found.
        EXPECT_EQ(FindFfmpegOnPath(), L"");
    }
    {
        // The bin entry is padded with spaces and wrapped in quotes, so it is found only if both
        // are stripped; it comes before the current folder, so the first match wins and the later
        // one is never reached.
        PathScope path(L".;" + empty + L"; \"" + bin + L"\" ;" + current);
        EXPECT_EQ(FindFfmpegOnPath(), zv::JoinPath(bin, L"ffmpeg.exe"));
    }
    SetCurrentDirectoryW(oldCurrent);
}

TEST(InstallState, FfmpegPathThatDoesNotFitIsNotFound)
{
    TempDir dir;
    // "<folder>\ffmpeg.exe" is exactly 260 characters: one more than the buffer holds.
    std::wstring folder = dir.Path();
    while (folder.size() < 200) folder = zv::JoinPath(folder, L"abcdefghij");
    // 11 is the length of "\ffmpeg.exe", and the extra 1 is the separator JoinPath adds. Example:
    // a 203-character folder gets 260-11-203-1 = 45 x's, giving 203+1+45 = 249 characters, and
    // 249+11 = 260.
    folder = zv::JoinPath(folder, std::wstring(260 - 11 - folder.size() - 1, L'x'));
    ASSERT_EQ(folder.size() + 11, 260u);
    ASSERT_TRUE(CreateDirectoryTree(folder));
    WriteText(zv::JoinPath(folder, L"ffmpeg.exe"), "MZ");
    // Some file systems or settings refuse a path this long; the test is then skipped rather than
    // failed, since it could not set up the case.
    if (!zv::FileExists(zv::JoinPath(folder, L"ffmpeg.exe"))) GTEST_SKIP() << "no paths this long";
    PathScope path(folder);
    EXPECT_EQ(FindFfmpegOnPath(), L"");
}
