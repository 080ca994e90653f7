/*
 * Writes and removes the provider's class registration and binds file extensions to it under HKCU
 * or HKLM, always in the 64-bit registry view. Binding writes the class id as the default value of
 * an extension's plain handler key and of its SystemFileAssociations key, after saving any other
 * value found there in the backup key. Unbinding deletes those keys and writes the saved values
 * back. SyncExtensionRegistrations drives both; RegisterServer and UnregisterServer wrap it with
 * the class entries, and QueryExtensionHandler only reads.
 */
#include "shell/lib/Registration.h"

#include "engine/Config.h"
#include "engine/Holders.h"
#include "engine/Log.h"
#include "engine/StringUtil.h"
#include "shell/lib/ThumbProviderClsid.h"

#include <algorithm>
#include <cwchar>

namespace zv {

namespace {

const wchar_t kClassesKey[] = L"SOFTWARE\\Classes";
const wchar_t kThumbHandlerKey[] = L"{e357fccd-a995-4576-b01f-234630154e96}";
// The backup key holds one value per replaced handler: named after the extension (".jpg") for the
// plain key, or that name plus kSfaSuffix (".jpg|sfa") for the SystemFileAssociations key.
const wchar_t kBackupKey[] = L"SOFTWARE\\Zentrove\\PreviousThumbnailHandlers";
const wchar_t kBackupParentKey[] = L"SOFTWARE\\Zentrove";
const wchar_t kApprovedKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const wchar_t kDisplayName[] = L"Zentrove Thumbnail Provider";
// IsPlainExtension rejects '|', so an extension's own backup value name can never end in this
// suffix and clash with another's.
const wchar_t kSfaSuffix[] = L"|sfa";

HKEY RootOf(bool machine)
{
    return machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

const wchar_t* RootName(bool machine)
{
    return machine ? L"HKLM" : L"HKCU";
}

std::wstring ClassKeyPath()
{
    return std::wstring(kClassesKey) + L"\\CLSID\\" + ClsidString();
}

bool IsOurClsid(const std::wstring& value)
{
    return EqualsNoCase(value, ClsidString());
}

// RegDeleteTreeW with a root and a path would open the key in the process's own view.
void DeleteKeyTree(HKEY root, const std::wstring& path)
{
    {
        UniqueRegKey key;
        if (RegOpenKeyExW(root, path.c_str(), 0,
                          KEY_WOW64_64KEY | DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE |
                              KEY_SET_VALUE,
                          key.Put()) != ERROR_SUCCESS)
            return;
        // Empties the key through the handle opened in the 64-bit view; the block then closes that
        // handle, and the now childless key is removed by path with the same view flag.
        RegDeleteTreeW(key.Get(), nullptr);
    }
    RegDeleteKeyExW(root, path.c_str(), KEY_WOW64_64KEY, 0);
}

void DeleteBackupValue(HKEY root, const std::wstring& name)
{
    UniqueRegKey key;
    if (RegOpenKeyExW(root, kBackupKey, 0, KEY_WOW64_64KEY | KEY_SET_VALUE, key.Put())
        != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key.Get(), name.c_str());
}

// A dot and a name that could end a file name. Anything else would make nested or odd keys
// ("\\" opens a subkey) that the bound list never finds and unbinding never removes.
bool IsPlainExtension(const std::wstring& ext)
{
    // A single dot fails the length check; ".psd" passes, while ".a.b", ".a\\b" and ".a|b" each
    // fail on their second separator or reserved character.
    if (ext.size() < 2 || ext[0] != L'.') return false;
    for (size_t i = 1; i < ext.size(); ++i) {
        const wchar_t c = ext[i];
        if (c < 0x20 || wcschr(L"\\/:*?\"<>|.", c)) return false;
    }
    return true;
}

// The wanted list as keys: trimmed, lower case, with a dot; too short entries dropped, and
// names that are no plain extension skipped with a log line.
std::vector<std::wstring> NormaliseExtensions(const std::vector<std::wstring>& wanted)
{
    std::vector<std::wstring> out;
    for (const auto& entry : wanted) {
        // Example: " PSD " becomes "psd", then ".psd". An entry of one character such as "p" is
        // dropped before the dot is added. Duplicates are kept; the binding loop skips them.
        std::wstring e = ToLower(Trim(entry));
        if (e.size() < 2) continue;
        if (e[0] != L'.') e.insert(e.begin(), L'.');
        if (!IsPlainExtension(e)) {
            if (LogEnabled(kLogInfo))
                LogWrite(kLogInfo, L"拡張子として使えない名前なので登録しません: %s", e.c_str());
            continue;
        }
        out.push_back(std::move(e));
    }
    return out;
}

void Unbind(HKEY root, const std::wstring& ext)
{
    // The plain key is removed whoever it names, because ListBoundExtensions only returns
    // extensions whose plain key names this class.
    DeleteKeyTree(root, ShellExKeyPath(ext));
    // Another handler's association key is not ours to remove.
    if (IsOurClsid(RegReadString(root, SfaShellExKeyPath(ext), nullptr)))
        DeleteKeyTree(root, SfaShellExKeyPath(ext));

    // Saved values are written back only after the deletions above, so each restored key is
    // recreated holding just its old default value; both backup values are then removed, present
    // or not.
    const std::wstring sfaName = ext + kSfaSuffix;
    const std::wstring previous = RegReadString(root, kBackupKey, ext.c_str());
    const std::wstring previousSfa = RegReadString(root, kBackupKey, sfaName.c_str());
    if (!previous.empty()) RegWriteString(root, ShellExKeyPath(ext), nullptr, previous);
    if (!previousSfa.empty()) RegWriteString(root, SfaShellExKeyPath(ext), nullptr, previousSfa);
    DeleteBackupValue(root, ext);
    DeleteBackupValue(root, sfaName);
    if (!previous.empty() && LogEnabled(kLogInfo))
        LogWrite(kLogInfo, L"%s の登録を元に戻しました: %s", ext.c_str(), previous.c_str());
}

bool SaveBackup(HKEY root, const std::wstring& valueName, const std::wstring& ext,
                const std::wstring& previous)
{
    // Creates the backup key if needed. On failure the caller returns without touching the handler
    // keys, so nothing is lost.
    const LONG err = RegWriteString(root, kBackupKey, valueName.c_str(), previous);
    if (err != ERROR_SUCCESS && LogEnabled(kLogError))
        LogWrite(kLogError, L"%s の既存の登録（%s）を控えられないので置き換えません (エラー %ld)",
                 ext.c_str(), previous.c_str(), err);
    return err == ERROR_SUCCESS;
}

// True when the plain key now names the provider. An extension whose earlier handler could not
// be saved is left alone: overwriting it would lose the user's handler for good.
bool Bind(HKEY root, const std::wstring& ext, const std::wstring& current)
{
    // A non-empty value here is another handler's, because the caller skips extensions already
    // bound to this class.
    if (!current.empty()) {
        if (!SaveBackup(root, ext, ext, current)) return false;
        if (LogEnabled(kLogInfo))
            LogWrite(kLogInfo, L"%s は別の登録（%s）があったので控えてから置き換えます",
                     ext.c_str(), current.c_str());
    }
    // A SystemFileAssociations value naming this class needs no backup; any other value must be
    // saved before it can be overwritten.
    const std::wstring sfa = RegReadString(root, SfaShellExKeyPath(ext), nullptr);
    if (!sfa.empty() && !IsOurClsid(sfa) && !SaveBackup(root, ext + kSfaSuffix, ext, sfa))
        return false;
    // Only the plain key decides the result, because that is the key ListBoundExtensions checks; a
    // failure writing the SystemFileAssociations key is not reported.
    const bool bound = RegWriteString(root, ShellExKeyPath(ext), nullptr, ClsidString())
                       == ERROR_SUCCESS;
    RegWriteString(root, SfaShellExKeyPath(ext), nullptr, ClsidString());
    return bound;
}

void DeleteBackupKeyWhenEmpty(HKEY root)
{
    // The counts are read through a handle that the inner block closes before any key is deleted.
    DWORD subkeys = 0, values = 0;
    {
        UniqueRegKey key;
        if (RegOpenKeyExW(root, kBackupKey, 0, KEY_WOW64_64KEY | KEY_QUERY_VALUE, key.Put())
            != ERROR_SUCCESS)
            return;
        if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                             &values, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return;
    }
    // Any remaining backup value, that is a handler still to be restored, keeps the key.
    if (subkeys != 0 || values != 0) return;
    RegDeleteKeyExW(root, kBackupKey, KEY_WOW64_64KEY, 0);
    // Refused while the parent still has other subkeys, which is what we want.
    RegDeleteKeyExW(root, kBackupParentKey, KEY_WOW64_64KEY, 0);
}

} // namespace

std::wstring ClsidString()
{
    wchar_t buffer[64] = {};
    // StringFromGUID2 returns zero when the buffer is too small; 64 characters leave ample room
    // for the braced form, and failure yields an empty string.
    if (StringFromGUID2(CLSID_ThumbProvider, buffer, 64) <= 0) return std::wstring();
    return buffer;
}

std::wstring ShellExKeyPath(const std::wstring& ext)
{
    return std::wstring(kClassesKey) + L"\\" + ext + L"\\ShellEx\\" + kThumbHandlerKey;
}

std::wstring SfaShellExKeyPath(const std::wstring& ext)
{
    return std::wstring(kClassesKey) + L"\\SystemFileAssociations\\" + ext + L"\\ShellEx\\"
           + kThumbHandlerKey;
}

// RegCreateKeyExW creates every missing key along the path, so a binding can be written for an
// extension that has no key yet.
LONG RegWriteString(HKEY root, const std::wstring& subkey, const wchar_t* name,
                    const std::wstring& data)
{
    UniqueRegKey key;
    LONG err = RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_WOW64_64KEY | KEY_SET_VALUE, nullptr, key.Put(), nullptr);
    if (err != ERROR_SUCCESS) return err;
    // The size includes the terminator: "abc" is 4 units, so 8 bytes.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.Get(), name, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
}

std::wstring RegReadString(HKEY root, const std::wstring& subkey, const wchar_t* name)
{
    UniqueRegKey key;
    if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_WOW64_64KEY | KEY_QUERY_VALUE, key.Put())
        != ERROR_SUCCESS)
        return std::wstring();
    // The value may lack a terminator or have an odd byte count; the unit count is capped at the
    // buffer and cut at the first null. Example: "{X}" stored with its terminator gives 8 bytes, 4
    // units, and a null at index 3, so "{X}".
    wchar_t buffer[512] = {};  // 1024 bytes; a larger value fails the query
    DWORD type = 0;
    DWORD bytes = sizeof(buffer);
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes)
        != ERROR_SUCCESS)
        return std::wstring();
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::wstring();
    const size_t units = std::min<size_t>(bytes / sizeof(wchar_t), 512);
    return Trim(std::wstring(buffer, std::find(buffer, buffer + units, L'\0')));
}

HRESULT RegisterClsid(bool machine, const std::wstring& path)
{
    // An empty or absent path fails before anything is written, so the registry never points to a
    // missing file.
    if (path.empty() || !FileExists(path)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const HKEY root = RootOf(machine);
    const std::wstring classKey = ClassKeyPath();
    const std::wstring serverKey = classKey + L"\\InprocServer32";
    // Rows refer to the two key strings above rather than copying them, which is sound because
    // those strings outlive the loop.
    struct Row {
        const std::wstring& key;
        const wchar_t* name;
        std::wstring data;
    };
    const Row rows[] = {
        {classKey, nullptr, kDisplayName},
        {serverKey, nullptr, path},
        {serverKey, L"ThreadingModel", L"Apartment"},
    };
    // The first failing write ends the loop with its error; rows already written stay in place.
    for (const Row& row : rows) {
        const LONG err = RegWriteString(root, row.key, row.name, row.data);
        if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
    }
    // Only a machine registration gets an Approved entry; its result is not checked.
    if (machine)
        RegWriteString(HKEY_LOCAL_MACHINE, kApprovedKey, ClsidString().c_str(), kDisplayName);
    return S_OK;
}

void UnregisterClsid(bool machine)
{
    DeleteKeyTree(RootOf(machine), ClassKeyPath());
    if (!machine) return;
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApprovedKey, 0, KEY_WOW64_64KEY | KEY_SET_VALUE,
                      key.Put()) == ERROR_SUCCESS)
        RegDeleteValueW(key.Get(), ClsidString().c_str());
}

std::vector<std::wstring> ListBoundExtensions(bool machine)
{
    const HKEY root = RootOf(machine);
    std::vector<std::wstring> names;
    {
        UniqueRegKey classes;
        // The names are gathered first and the enumeration handle is closed before the handler
        // keys are read.
        if (RegOpenKeyExW(root, kClassesKey, 0, KEY_WOW64_64KEY | KEY_ENUMERATE_SUB_KEYS,
                          classes.Put()) != ERROR_SUCCESS)
            return {};
        for (DWORD index = 0;; ++index) {
            wchar_t name[300];
            DWORD length = 300;
            const LONG err = RegEnumKeyExW(classes.Get(), index, name, &length, nullptr, nullptr,
                                           nullptr, nullptr);
            // A name too long for the buffer is skipped; any other error (the hive went away)
            // ends the walk, which would otherwise run through every index.
            if (err == ERROR_MORE_DATA) continue;
            if (err != ERROR_SUCCESS) break;
            // Only subkeys starting with a dot and having at least one more character are treated
            // as extensions; they are lower-cased so they match NormaliseExtensions' output
            // exactly.
            if (length >= 2 && name[0] == L'.') names.push_back(ToLower(std::wstring(name, length)));
        }
    }
    std::vector<std::wstring> bound;
    for (const auto& name : names)
        if (IsOurClsid(RegReadString(root, ShellExKeyPath(name), nullptr))) bound.push_back(name);
    return bound;
}

void SyncExtensionRegistrations(bool machine, const std::vector<std::wstring>& wanted,
                                int32_t* added, int32_t* removed)
{
    const HKEY root = RootOf(machine);
    const std::vector<std::wstring> want = NormaliseExtensions(wanted);
    const std::vector<std::wstring> bound = ListBoundExtensions(machine);

    int32_t removedCount = 0;
    // Example: with .psd and .jpg bound and wanted {"PSD", "tif"}, want is {.psd, .tif}; .jpg is
    // unbound (removed 1), .psd is skipped as already ours, and .tif is bound (added 1).
    for (const auto& ext : bound) {
        if (std::find(want.begin(), want.end(), ext) != want.end()) continue;
        Unbind(root, ext);
        // Each unbind is counted, because Unbind reports no failure.
        ++removedCount;
    }
    int32_t addedCount = 0;
    for (const auto& ext : want) {
        // Also catches a duplicate in the list, which the first occurrence has just bound.
        const std::wstring current = RegReadString(root, ShellExKeyPath(ext), nullptr);
        if (IsOurClsid(current)) continue;
        if (Bind(root, ext, current)) ++addedCount;
    }
    // Runs after both loops, since unbinding deletes backup values and binding may add new ones.
    DeleteBackupKeyWhenEmpty(root);

    if (added) *added = addedCount;
    if (removed) *removed = removedCount;
    if (LogEnabled(kLogInfo))
        LogWrite(kLogInfo, L"拡張子の登録を同期: 追加 %d 件 / 解除 %d 件 (%s)", addedCount,
                 removedCount, RootName(machine));
}

HRESULT RegisterServer(bool machine)
{
    // The registered server path is this module's own path; the wanted extensions come from the
    // configuration.
    const std::wstring path = ModulePath();
    if (path.empty()) return E_FAIL;
    const HRESULT hr = RegisterClsid(machine, path);
    if (FAILED(hr)) return hr;
    int32_t added = 0, removed = 0;
    SyncExtensionRegistrations(machine, Config::Instance().ListExtensions(), &added, &removed);
    if (LogEnabled(kLogInfo))
        LogWrite(kLogInfo, L"登録完了: %s / 追加 %d 件・解除 %d 件 (%s)", ClsidString().c_str(),
                 added, removed, RootName(machine));
    return S_OK;
}

HRESULT UnregisterServer(bool machine)
{
    int32_t removed = 0;
    // An empty wanted list makes every currently bound extension an unbind, restoring saved
    // handlers before the class entries go.
    SyncExtensionRegistrations(machine, {}, nullptr, &removed);
    UnregisterClsid(machine);
    if (LogEnabled(kLogInfo))
        LogWrite(kLogInfo, L"登録解除しました: 拡張子 %d 件 (%s)", removed, RootName(machine));
    return S_OK;
}

HandlerInfo QueryExtensionHandler(const std::wstring& ext)
{
    // Normalised like the wanted list, but without the plain-extension check.
    std::wstring e = ToLower(Trim(ext));
    if (e.size() < 2) return {};
    if (e[0] != L'.') e.insert(e.begin(), L'.');

    // HKCU is checked before HKLM and, within each root, the plain key before the
    // SystemFileAssociations key; the first non-empty value wins.
    for (const bool machine : {false, true}) {
        const HKEY root = RootOf(machine);
        std::wstring value = RegReadString(root, ShellExKeyPath(e), nullptr);
        if (value.empty()) value = RegReadString(root, SfaShellExKeyPath(e), nullptr);
        if (value.empty()) continue;

        HandlerInfo info;
        info.clsid = value;
        info.inMachine = machine;
        info.isOurs = IsOurClsid(value);
        const std::wstring classKey = std::wstring(kClassesKey) + L"\\CLSID\\" + value;
        // The display name is looked up in HKCU, then HKLM, whichever root held the binding.
        info.name = RegReadString(HKEY_CURRENT_USER, classKey, nullptr);
        if (info.name.empty()) info.name = RegReadString(HKEY_LOCAL_MACHINE, classKey, nullptr);
        return info;
    }
    return {};
}

} // namespace zv
