/*
 * Keeps a parsed, lower-cased copy of an INI-style settings file and answers typed lookups from
 * it. Every public getter takes lock_ and calls CheckReload, which at most once per kRecheckMs
 * compares the file's write time with the one stored at the last good load and reparses when it
 * differs. LoadFile decodes the bytes by BOM, or else as strict UTF-8 and then the ANSI code page.
 * It builds new maps in locals and swaps them in only when the whole parse has finished. Each
 * successful load also resets the log level and log file from the general section.
 */
#include "engine/Config.h"

#include "engine/Log.h"
#include "engine/StringUtil.h"

#include <atomic>
#include <cwchar>

namespace zv {

namespace {

// Minimum gap between two write-time checks; lookups inside the gap use the settings as they are.
constexpr uint64_t kRecheckMs = 2000;
// Size cap handed to ReadFileBytes; it also keeps the byte count within int range for
// MultiByteToWideChar.
constexpr uint64_t kMaxConfigBytes = 8u * 1024 * 1024;

// Read only by the constructor and by Reload; no lock guards it.
std::wstring g_pathOverride;
// Atomic so a test may swap the source while other threads run lookups.
std::atomic<ConfigTickSource> g_tickSource{nullptr};

uint64_t NowTicks()
{
    ConfigTickSource source = g_tickSource.load();
    return source ? source() : GetTickCount64();
}

// Last-write time of the file; false when its attributes cannot be read.
bool ReadWriteTime(const std::wstring& path, uint64_t& writeTime)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    // FILETIME's two halves joined into one 64-bit value; it is only compared for equality with
    // the stored one.
    writeTime = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                data.ftLastWriteTime.dwLowDateTime;
    return true;
}

// Callers pass only buffers of at least two bytes that start with a BOM, which is skipped; e.g. 7
// bytes give (7 - 2) / 2 = 2 units. Surrogate pairs pass through as two units.
std::wstring DecodeUtf16(const std::vector<uint8_t>& bytes, bool bigEndian)
{
    // An odd last byte is dropped.
    size_t units = (bytes.size() - 2) / 2;
    std::wstring text(units, L'\0');
    for (size_t i = 0; i < units; ++i) {
        uint8_t a = bytes[2 + 2 * i];
        uint8_t b = bytes[2 + 2 * i + 1];
        text[i] = bigEndian ? static_cast<wchar_t>((a << 8) | b) : static_cast<wchar_t>((b << 8) | a);
    }
    return text;
}

bool MultiByteToText(UINT codePage, DWORD flags, const char* data, size_t size, std::wstring& text)
{
    if (size == 0) { text.clear(); return true; }
    int length = static_cast<int>(size);  // at most 8 MiB
    // The first call only asks for the length in wide characters; the second fills the buffer and
    // must produce exactly that many.
    int needed = MultiByteToWideChar(codePage, flags, data, length, nullptr, 0);
    if (needed <= 0) return false;
    text.assign(static_cast<size_t>(needed), L'\0');
    return MultiByteToWideChar(codePage, flags, data, length, text.data(), needed) == needed;
}

// Order: UTF-8 BOM, UTF-16 LE BOM, UTF-16 BE BOM, then BOM-less text as strict UTF-8, and if that
// rejects any byte, as the ANSI code page, which accepts anything. An empty file decodes to empty
// text.
bool DecodeConfigText(const std::vector<uint8_t>& bytes, std::wstring& text)
{
    const char* data = reinterpret_cast<const char*>(bytes.data());
    size_t size = bytes.size();
    if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return MultiByteToText(CP_UTF8, 0, data + 3, size - 3, text);
    if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        text = DecodeUtf16(bytes, false);
        return true;
    }
    if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        text = DecodeUtf16(bytes, true);
        return true;
    }
    if (MultiByteToText(CP_UTF8, MB_ERR_INVALID_CHARS, data, size, text)) return true;
    return MultiByteToText(CP_ACP, 0, data, size, text);
}

// wcstol rules: leading blanks and a sign, stops at the first non-digit, saturates; a long is
// 32 bits on this platform.
int32_t ParseInt(const std::wstring& text, int32_t defaultValue)
{
    // E.g. "12px" gives 12, while "px" and "" give the default.
    if (text.empty()) return defaultValue;
    const wchar_t* begin = text.c_str();
    wchar_t* end = nullptr;
    long value = wcstol(begin, &end, 10);
    if (end == begin) return defaultValue;
    return static_cast<int32_t>(value);
}

std::wstring WithDot(const std::wstring& extension)
{
    // "psd" becomes ".psd", ".psd" stays as it is, and an empty extension becomes ".".
    return !extension.empty() && extension[0] == L'.' ? extension : L"." + extension;
}

// The handler ids of an extensions value, lower-cased. An entry without any id counts as absent
// for both the chain lookup and the list of extensions, so the two always agree.
std::vector<std::wstring> ChainOf(const std::wstring& value)
{
    std::vector<std::wstring> ids = Split(value, L',', true);
    for (auto& id : ids) id = ToLower(std::move(id));
    return ids;
}

int32_t Clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : (value > high ? high : value);
}

} // namespace

void SetConfigPath(const std::wstring& path)
{
    g_pathOverride = path;
}

void SetConfigTickSource(ConfigTickSource source)
{
    g_tickSource.store(source);
}

Config& Config::Instance()
{
    // A function-local static: built once on the first call, with initialization thread-safe under
    // C++11.
    static Config instance;
    return instance;
}

Config::Config()
{
    // Only Reload changes the path after this.
    path_ = g_pathOverride.empty() ? JoinPath(ModuleDir(), L"Zentrove.ini") : g_pathOverride;
    ScopedLock hold(lock_);
    Load();
}

void Config::Reload()
{
    ScopedLock hold(lock_);
    // An empty override keeps the current path.
    if (!g_pathOverride.empty() && g_pathOverride != path_) {
        path_ = g_pathOverride;
        // The old settings belong to another file: a new file that cannot be read gives defaults.
        sections_.clear();
        sectionOrder_.clear();
    }
    // Zeroed so that if this load fails, the next CheckReload sees a different write time and
    // tries again.
    storedWriteTime_ = 0;
    Load();
}

void Config::CheckReload()
{
    uint64_t now = NowTicks();
    // lastCheckTick_ of 0 means no check yet, so the first lookup always checks. E.g. last 5000,
    // now 6500: 1500 < 2000, so the check is skipped.
    if (lastCheckTick_ != 0 && now - lastCheckTick_ < kRecheckMs) return;
    lastCheckTick_ = now;
    uint64_t writeTime = 0;
    // A missing or unreachable file keeps the settings already loaded.
    if (!ReadWriteTime(path_, writeTime)) return;
    // Any difference, older or newer, reloads.
    if (writeTime != storedWriteTime_) Load();
}

void Config::Load()
{
    // Out of memory while reading counts as a failed read: the engine's callers are COM methods.
    try {
        // LoadFile builds into locals and swaps at the end, so an exception mid-parse leaves the
        // previous settings in place.
        LoadFile();
    } catch (...) {
    }
}

void Config::LoadFile()
{
    uint64_t writeTime = 0;
    // Taken before the read, so a file changed during the read differs from the stored time and is
    // read again at the next check.
    bool exists = ReadWriteTime(path_, writeTime);

    std::vector<uint8_t> bytes;
    std::wstring text;
    if (!ReadFileBytes(path_, bytes, kMaxConfigBytes) || !DecodeConfigText(bytes, text)) {
        // A file that is there but momentarily unreadable (a writer holding it without read
        // sharing, or truncated mid-save) keeps the last good settings; its write time is not
        // stored, so the next check tries again. A missing file has no settings.
        if (!exists) {
            sections_.clear();
            sectionOrder_.clear();
        }
        return;
    }
    bytes.clear();
    // Frees the raw bytes before the parsed copy is built.
    bytes.shrink_to_fit();

    Sections sections;
    std::vector<std::wstring> order;
    // Lines before any header land in the section named "".
    std::wstring current;
    // Returns the section's entries, recording the name in order only on its first appearance, so
    // repeated headers merge into one list.
    auto section = [&](const std::wstring& name) -> Entries& {
        auto found = sections.find(name);
        if (found != sections.end()) return found->second;
        order.push_back(name);
        return sections[name];
    };

    size_t start = 0;
    // "<=" lets a final line without a newline be read; the loop ends when start passes the end.
    // In "a=1\r\nb=2" the "\r" and "\n" split separately, giving an empty line that is skipped.
    while (start <= text.size()) {
        size_t stop = text.find_first_of(L"\r\n", start);
        if (stop == std::wstring::npos) stop = text.size();
        std::wstring line = Trim(text.substr(start, stop - start));
        start = stop + 1;

        if (line.empty() || line[0] == L'#' || line[0] == L';') continue;
        if (line[0] == L'[') {
            size_t close = line.find(L']', 1);
            // A header without "]" is skipped, and the previous section stays current.
            if (close == std::wstring::npos) continue;
            current = ToLower(Trim(line.substr(1, close - 1)));
            section(current);
            continue;
        }
        size_t equals = line.find(L'=');
        if (equals == std::wstring::npos) continue;
        std::wstring key = ToLower(Trim(line.substr(0, equals)));
        if (key.empty()) continue;
        std::wstring value = Trim(line.substr(equals + 1));
        // Only a blank before ";" starts an inline comment: paths and arguments may hold ";".
        size_t comment = value.find(L" ;");
        // E.g. "C:\a;b ; note" keeps "C:\a;b". The value is trimmed first, so a value ";c" is kept
        // whole.
        if (comment != std::wstring::npos) value = Trim(value.substr(0, comment));
        // Duplicate keys are all kept; Find returns the first.
        section(current).emplace_back(std::move(key), std::move(value));
    }

    sections_.swap(sections);
    sectionOrder_.swap(order);
    // Stored only after a full parse; a failed read returns before this.
    storedWriteTime_ = writeTime;

    const std::wstring* level = Find(L"general", L"loglevel");
    const std::wstring* file = Find(L"general", L"logfile");
    // The level defaults to 0 and is clamped to 0..3, so "9" gives 3.
    SetLogOutput(Clamp(ParseInt(level ? *level : std::wstring(), 0), 0, 3),
                 file ? *file : std::wstring(L"%TEMP%\\Zentrove.log"));
    if (LogEnabled(kLogInfo))
        LogWrite(kLogInfo, L"Config loaded: %s (sections=%u)", path_.c_str(),
                 static_cast<unsigned>(sections_.size()));
}

// Linear scan, and the first match wins. It takes no lock: callers hold lock_ or run inside
// LoadFile.
const std::wstring* Config::Find(const std::wstring& section, const std::wstring& key) const
{
    auto found = sections_.find(ToLower(section));
    if (found == sections_.end()) return nullptr;
    std::wstring lowerKey = ToLower(key);
    for (const auto& entry : found->second)
        if (entry.first == lowerKey) return &entry.second;
    return nullptr;
}

std::wstring Config::GetString(const std::wstring& section, const std::wstring& key,
                               const std::wstring& defaultValue)
{
    ScopedLock hold(lock_);
    CheckReload();
    const std::wstring* value = Find(section, key);
    // Returns a copy while the lock is held, since a later reload frees the string Find pointed
    // at.
    return value ? *value : defaultValue;
}

int32_t Config::GetInt(const std::wstring& section, const std::wstring& key, int32_t defaultValue)
{
    // A missing key, an empty value and a value with no leading digits all give the default.
    return ParseInt(GetString(section, key, std::wstring()), defaultValue);
}

bool Config::GetBool(const std::wstring& section, const std::wstring& key, bool defaultValue)
{
    std::wstring value = ToLower(GetString(section, key, std::wstring()));
    // Compared lower-cased, so "Yes" and "TRUE" count; anything else, a missing key included,
    // gives the default.
    if (value == L"1" || value == L"on" || value == L"yes" || value == L"true") return true;
    if (value == L"0" || value == L"off" || value == L"no" || value == L"false") return false;
    return defaultValue;
}

int32_t Config::MaxSize()
{
    // E.g. "10" gives 32, "9999" gives 4096 and "abc" gives 1024.
    return Clamp(GetInt(L"general", L"maxsize", 1024), 32, 4096);
}

int32_t Config::TimeoutMs()
{
    return Clamp(GetInt(L"general", L"timeoutms", 20000), 1000, 120000);
}

uint64_t Config::MaxFileSizeBytes()
{
    int32_t megabytes = GetInt(L"general", L"maxfilesizemb", 0);
    if (megabytes < 1) return 0;
    // E.g. 5 gives 5 * 1048576 = 5242880; 0 or a negative value means no limit.
    return static_cast<uint64_t>(megabytes) * 1048576u;
}

std::vector<std::wstring> Config::HandlersForExtension(const std::wstring& extension)
{
    if (extension.empty()) return {};
    // Normalized before the lock is taken; "PSD" becomes ".psd".
    std::wstring wanted = WithDot(ToLower(extension));
    ScopedLock hold(lock_);
    CheckReload();
    auto found = sections_.find(L"extensions");
    if (found == sections_.end()) return {};
    // Keys may be written with or without their dot: psd and .psd name the same extension.
    for (const auto& entry : found->second) {
        if (WithDot(entry.first) != wanted) continue;
        std::vector<std::wstring> ids = ChainOf(entry.second);
        // An entry naming no handler is passed over, so a later entry for the same extension can
        // still supply the chain.
        if (!ids.empty()) return ids;
    }
    return {};
}

std::vector<std::wstring> Config::ListExtensions()
{
    ScopedLock hold(lock_);
    CheckReload();
    std::vector<std::wstring> list;
    auto found = sections_.find(L"extensions");
    if (found == sections_.end()) return list;
    for (const auto& entry : found->second) {
        if (ChainOf(entry.second).empty()) continue;
        // An extension written twice with ids, as "psd" and ".psd", appears twice.
        list.push_back(WithDot(entry.first));
    }
    return list;
}

std::vector<std::wstring> Config::SectionKeys(const std::wstring& section)
{
    ScopedLock hold(lock_);
    CheckReload();
    std::vector<std::wstring> keys;
    auto found = sections_.find(ToLower(section));
    if (found == sections_.end()) return keys;
    // In file order, duplicates included.
    for (const auto& entry : found->second) keys.push_back(entry.first);
    return keys;
}

std::vector<std::wstring> Config::SectionsWithPrefix(const std::wstring& prefix)
{
    ScopedLock hold(lock_);
    CheckReload();
    std::wstring lowerPrefix = ToLower(prefix);
    std::vector<std::wstring> names;
    for (const auto& name : sectionOrder_)
        if (name.compare(0, lowerPrefix.size(), lowerPrefix) == 0) names.push_back(name);
    return names;
}

std::wstring Config::Path()
{
    // Locked because Reload may replace path_ from another thread.
    ScopedLock hold(lock_);
    return path_;
}

} // namespace zv
