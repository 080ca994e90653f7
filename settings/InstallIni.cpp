#include "settings/Installer.h"

#include "engine/StringUtil.h"
#include "settings/IniDocument.h"
#include "settings/IniUpgrade.h"

void InstallSettingsFile(const std::wstring& ini, const std::wstring& shipped,
                         const std::wstring& previousVersion, LogCallback callback, void* context)
{
    if (zv::FileExists(ini)) {
        LogF(callback, context, L"Zentrove.ini は既にあるので設定を残します");
        const int32_t appended = AppendMissingSections(ini, shipped, MergedSections);
        if (appended > 0)
            LogF(callback, context, L"Zentrove.ini に新しいセクションを %d 個追記しました", appended);
        const int32_t changed = UpgradeIniDefaults(ini, shipped, previousVersion) + UpdateIniComments(ini);
        if (changed > 0)
            LogF(callback, context, L"Zentrove.ini の既定の設定を %d か所、新しい版に合わせました", changed);
    } else {
        CopyFileW(shipped.c_str(), ini.c_str(), FALSE);
    }
    // The settings window of an archive edits the INI it will end up using, and this says which.
    LogF(callback, context, L"設定ファイル: %s", ini.c_str());
}

void RecordFfmpegPath(const std::wstring& ini, const std::wstring& ffmpeg)
{
    IniDocument doc;
    if (!doc.Load(ini)) return;
    std::wstring exe;
    doc.GetValue(L"handler:ffmpeg", L"Exe", exe);
    exe = zv::Trim(exe);
    // Only the shipped placeholder is replaced; a path the user chose (any other text, "FFmpeg"
    // included) stays.
    if (!exe.empty() && exe != L"ffmpeg") return;
    doc.SetValue(L"handler:ffmpeg", L"Exe", ffmpeg, true);
    doc.Save(doc.path);
}
