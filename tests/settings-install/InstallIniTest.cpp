// The INI steps of an install: the user's file kept and brought up to the shipped one, and the
// ffmpeg found on PATH recorded only over the shipped placeholder.
#include "InstallTestSupport.h"

#include "engine/Config.h"
#include "engine/StringUtil.h"
#include "settings/Installer.h"

#include <gtest/gtest.h>

using namespace zvtest;

namespace {

// What the engine reads as "Exe" of "handler:ffmpeg" in the file.
std::wstring EngineExe(const std::wstring& ini)
{
    zv::SetConfigPath(ini);
    zv::Config::Instance().Reload();
    return zv::Config::Instance().GetString(L"handler:ffmpeg", L"exe", L"<none>");
}

} // namespace

TEST(InstallIni, FfmpegReplacesOnlyTheShippedPlaceholder)
{
    const std::wstring found = L"C:\\tools\\ffmpeg.exe";
    struct Case {
        const char* ini;
        const wchar_t* engineExe;  // what the engine then reads
        bool rewritten;
    };
    const Case cases[] = {
        {"[handler:ffmpeg]\r\nExe = ffmpeg\r\n", L"C:\\tools\\ffmpeg.exe", true},
        {"[handler:ffmpeg]\r\nExe =   \r\n", L"C:\\tools\\ffmpeg.exe", true},
        {"[handler:ffmpeg]\r\nType = exec\r\n", L"C:\\tools\\ffmpeg.exe", true},
        {"[general]\r\nLogLevel = 0\r\n", L"C:\\tools\\ffmpeg.exe", true},
        {"[handler:ffmpeg]\r\n; Exe = ffmpeg\r\n", L"C:\\tools\\ffmpeg.exe", true},
        // The user's own choices stay; the comparison is case-sensitive.
        {"[handler:ffmpeg]\r\nExe = FFmpeg\r\n", L"FFmpeg", false},
        {"[handler:ffmpeg]\r\nExe = D:\\mine\\ffmpeg.exe\r\n", L"D:\\mine\\ffmpeg.exe", false},
        // A switched-off placeholder above the user's path is not the setting in force.
        {"[handler:ffmpeg]\r\n; Exe = ffmpeg\r\nExe = D:\\mine\\ffmpeg.exe\r\n", L"D:\\mine\\ffmpeg.exe", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::wstring ini = dir.File(L"Zentrove.ini");
        WriteText(ini, c.ini);
        RecordFfmpegPath(ini, found);
        EXPECT_EQ(EngineExe(ini), c.engineExe) << c.ini;
        EXPECT_EQ(ReadText(ini) != c.ini, c.rewritten) << c.ini;
    }
}

TEST(InstallIni, InstallRecordsFfmpegFromPath)
{
    ScratchProfile profile;
    ASSERT_TRUE(profile.ok());
    TempDir work;
    const std::wstring source = work.MakeDir(L"dist");
    MakeDistribution(source, "v1");
    const std::wstring bin = work.MakeDir(L"bin");
    WriteText(zv::JoinPath(bin, L"ffmpeg.exe"), "MZ");
    const std::wstring target = work.File(L"Zentrove");

    std::vector<std::wstring> messages;
    {
        PathScope path(work.File(L"nothing here"));
        ASSERT_EQ(InstallFrom(source, target, CollectMessage, &messages), S_OK);
    }
    EXPECT_TRUE(HasMessage(messages, L"ffmpeg は見つかりませんでした（任意。動画は同梱の部品で表示できます）"));
    EXPECT_EQ(ReadText(zv::JoinPath(target, L"Zentrove.ini")), kShippedIni);

    messages.clear();
    {
        PathScope path(bin);
        ASSERT_EQ(InstallFrom(source, target, CollectMessage, &messages), S_OK);
    }
    EXPECT_TRUE(HasMessage(messages, L"ffmpeg を検出しました: " + zv::JoinPath(bin, L"ffmpeg.exe")));
    EXPECT_EQ(EngineExe(zv::JoinPath(target, L"Zentrove.ini")), zv::JoinPath(bin, L"ffmpeg.exe"));
}

TEST(InstallIni, UpgradeKeepsTheUsersFileAndSaysWhichFileIsUsed)
{
    ScratchProfile profile;
    ASSERT_TRUE(profile.ok());
    TempDir work;
    const std::wstring source = work.MakeDir(L"dist");
    MakeDistribution(source, "v1");
    const std::wstring target = work.File(L"Zentrove");
    const std::wstring ini = zv::JoinPath(target, L"Zentrove.ini");
    ASSERT_EQ(InstallFrom(source, target, nullptr, nullptr), S_OK);

    // The user switches .psd off; the new version ships a section the user's file lacks.
    std::string user = ReadText(ini);
    user.replace(user.find(".psd = psd, wic"), 15, "; .psd = psd, wic");
    WriteText(ini, user);
    WriteText(zv::JoinPath(source, L"Zentrove.ini"),
              std::string(kShippedIni) + "\r\n[handler:magick]\r\nType = exec\r\n");

    std::vector<std::wstring> messages;
    ASSERT_EQ(InstallFrom(source, target, CollectMessage, &messages), S_OK);
    EXPECT_TRUE(HasMessage(messages, L"Zentrove.ini は既にあるので設定を残します"));
    EXPECT_TRUE(HasMessage(messages, L"Zentrove.ini に新しいセクションを 1 個追記しました"));
    EXPECT_TRUE(HasMessage(messages, L"設定ファイル: " + ini));
    const std::string after = ReadText(ini);
    EXPECT_NE(after.find("; .psd = psd, wic"), std::string::npos);
    EXPECT_NE(after.find("[handler:magick]"), std::string::npos);
    // Only the extensions the user's file enables are bound.
    EXPECT_TRUE(HasMessage(messages, L"拡張子 1 件を登録しました"));
}
