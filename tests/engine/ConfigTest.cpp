/*
 * Tests the process-wide configuration reader against files written into a temporary folder. It
 * covers text encodings, line syntax, number and boolean conversion, handler chains and extension
 * lists, the read cap, the timed reread, keeping old settings while a file is missing, locked or
 * empty, and the log settings each load applies. Each test points the reader at its own file
 * through Use, which sets the path and forces a reload, and moves the reload clock by changing
 * g_fakeNow. Tables of rows stream each row's name into its failing expectations.
 */
#include "engine/Config.h"

#include "engine/Log.h"
#include "engine/StringUtil.h"
#include "support/TempDir.h"
#include "support/TempEnvRedirect.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using Strings = std::vector<std::wstring>;
using Bytes = std::vector<uint8_t>;

// Once SetUp installs FakeTick, this is the clock the reader polls; tests advance it by hand so
// the reload delay can be hit to the millisecond.
uint64_t g_fakeNow = 0;
uint64_t FakeTick() { return g_fakeNow; }

// Stands for "no such entry": GetString hands the default back.
const std::wstring kMissing = L"<missing>";

// Copies each char as one byte, so the narrow literals in the tables, invalid sequences included,
// reach the file byte for byte.
Bytes Utf8Bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes the byte-order mark, then each wchar_t as two bytes in the chosen order, keeping its low
// 16 bits: U+30AB gives AB 30 little endian and 30 AB big endian.
Bytes Utf16Bytes(const std::wstring& text, bool bigEndian)
{
    Bytes out = bigEndian ? Bytes{0xFE, 0xFF} : Bytes{0xFF, 0xFE};
    for (wchar_t c : text) {
        uint8_t hi = static_cast<uint8_t>(c >> 8), lo = static_cast<uint8_t>(c & 0xFF);
        out.push_back(bigEndian ? hi : lo);
        out.push_back(bigEndian ? lo : hi);
    }
    return out;
}

// The configuration is a process-wide object: every test points it at its own files, drives
// the reload clock itself, and leaves it on a missing file with the log off.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.Path().empty());
        g_fakeNow += 10'000'000;  // far from any earlier check
        // Installed before any test body runs, so no load in the test uses the real clock.
        zv::SetConfigTickSource(&FakeTick);
    }
    void TearDown() override
    {
        // No test creates this subfolder, so the forced reload leaves the shared reader on
        // defaults and no later test sees this one's settings.
        zv::SetConfigPath(dir_.File(L"gone\\Zentrove.ini"));
        zv::Config::Instance().Reload();
        zv::SetConfigTickSource(nullptr);
        zv::SetLogOutput(0, L"");
    }

    zv::Config& Use(const std::wstring& path)
    {
        // SetConfigPath alone changes nothing until the forced reload, as
        // SetConfigPathAndReloadSwitchFiles checks.
        zv::SetConfigPath(path);
        zv::Config::Instance().Reload();
        return zv::Config::Instance();
    }
    std::wstring Write(const std::wstring& name, const std::string& text)
    {
        return dir_.Write(name, text);
    }
    // Write times are set by hand so that a rewrite is always seen as a change.
    static void SetWriteTime(const std::wstring& path, uint64_t seconds)
    {
        // Opens the file for attribute writes only, with full sharing. The time is a fixed base
        // plus whole seconds in 100 ns units (2 seconds adds 20,000,000) and is split into low and
        // high DWORDs.
        HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        uint64_t ticks = 133'000'000'000'000'000ull + seconds * 10'000'000ull;
        FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
        CloseHandle(h);
    }

    zvtest::TempDir dir_;
};

TEST_F(ConfigTest, ReadsEveryEncodingOfTheFile)
{
    // Every row must also give maxsize 2048, so a misread header or line break fails as well as a
    // misdecoded name.
    const std::wstring text = L"[general]\r\nmaxsize = 2048\r\nname = \x30AB\x30D5\x30A7\r\n";  // カフェ
    const std::string utf8 = "[general]\r\nmaxsize = 2048\r\nname = \xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7\r\n";
    struct Row { const char* name; Bytes bytes; std::wstring value; };
    // Little-endian text with one stray byte after the last full unit; the row expects the same
    // settings as the clean file.
    Bytes oddLe = Utf16Bytes(text, false);
    oddLe.push_back(0x41);
    const Row rows[] = {
        {"UTF-8 without BOM", Utf8Bytes(utf8), L"\x30AB\x30D5\x30A7"},
        {"UTF-8 with BOM", Utf8Bytes("\xEF\xBB\xBF" + utf8), L"\x30AB\x30D5\x30A7"},
        {"UTF-16 LE", Utf16Bytes(text, false), L"\x30AB\x30D5\x30A7"},
        {"UTF-16 BE", Utf16Bytes(text, true), L"\x30AB\x30D5\x30A7"},
        {"UTF-16 LE with an odd last byte", oddLe, L"\x30AB\x30D5\x30A7"},
        // Not valid UTF-8, so read through the ANSI code page (1252 here): E9 is e-acute.
        {"ANSI code page", Utf8Bytes("[general]\nmaxsize = 2048\nname = caf\xE9\n"), L"caf\x00E9"},
        {"UTF-8 BOM with a bad sequence", Utf8Bytes("\xEF\xBB\xBF[general]\nmaxsize = 2048\nname = \xFF\n"), L"\xFFFD"},
    };
    int i = 0;
    // Each row writes its own file and forces a reload through Use, so the rows never depend on
    // the reload clock.
    for (const Row& row : rows) {
        std::wstring path = dir_.Write(L"enc" + std::to_wstring(i++) + L".ini", row.bytes);
        zv::Config& config = Use(path);
        EXPECT_EQ(config.MaxSize(), 2048) << row.name;
        EXPECT_EQ(config.GetString(L"general", L"name", kMissing), row.value) << row.name;
    }
}

TEST_F(ConfigTest, ParsesTheLineSyntax)
{
    struct Row { const char* name; std::string ini; std::wstring section; std::wstring key; std::wstring value; };
    // A row expecting kMissing expects the key to be absent, because GetString then returns the
    // default it was given. Section and key names are expected trimmed and lower-cased, values
    // only trimmed. A semicolon starts a comment only after a space, "[broken" is not a header,
    // and a lone CR ends a line.
    const Row rows[] = {
        {"capitals and blanks in names", "[ General ]\nMaxSize = 2048\n", L"general", L"maxsize", L"2048"},
        {"lookup in any case", "[general]\nmaxsize=7\n", L"GENERAL", L"MaxSize", L"7"},
        {"blank semicolon starts a comment", "[g]\ntimeoutms = 500 ; remark\n", L"g", L"timeoutms", L"500"},
        {"semicolon without blank stays", "[g]\ntimeoutms = 500;x\n", L"g", L"timeoutms", L"500;x"},
        {"tab before semicolon stays", "[g]\na = 1\t;x\n", L"g", L"a", L"1\t;x"},
        {"hash in a value stays", "[g]\na = x#y\n", L"g", L"a", L"x#y"},
        {"further equals signs belong to the value", "[g]\na = b = c\n", L"g", L"a", L"b = c"},
        {"empty value is stored", "[g]\na =\n", L"g", L"a", L""},
        {"value keeps its case", "[g]\na =  Mixed Case  \n", L"g", L"a", L"Mixed Case"},
        {"hash comment line", "[g]\n# a = 1\n", L"g", L"a", kMissing},
        {"semicolon comment line", "[g]\n  ; a = 1\n", L"g", L"a", kMissing},
        {"line without equals", "[g]\njust text\n", L"g", L"just text", kMissing},
        {"empty key skips the line", "[g]\n= 5\n", L"g", L"", kMissing},
        {"first duplicate wins", "[g]\na = 1\na = 2\n", L"g", L"a", L"1"},
        {"unclosed header keeps the section", "[g]\n[broken\na = 1\n", L"g", L"a", L"1"},
        {"text after the bracket ignored", "[g] trailing\na = 1\n", L"g", L"a", L"1"},
        {"section spread over headers", "[g]\na=1\n[h]\nb=2\n[g]\nc=3\n", L"g", L"c", L"3"},
        {"lone CR ends a line", "[g]\ra=1\rb=2", L"g", L"b", L"2"},
        {"entries before any header", "a = top\n[g]\n", L"", L"a", L"top"},
        {"empty brackets name the empty section", "[g]\n[]\na = e\n", L"", L"a", L"e"},
        {"leading blanks and tabs", " \t[g]\n\t a\t=\t1 \n", L"g", L"a", L"1"},
    };
    int i = 0;
    for (const Row& row : rows) {
        std::wstring path = Write(L"syn" + std::to_wstring(i++) + L".ini", row.ini);
        EXPECT_EQ(Use(path).GetString(row.section, row.key, kMissing), row.value) << row.name;
    }
}

TEST_F(ConfigTest, ConvertsNumbersLikeWcstolAndClampsTheGeneralSettings)
{
    struct Row { const char* value; int32_t asInt; int32_t maxSize; int32_t timeoutMs; uint64_t maxFileBytes; };
    // Each value goes into four keys. asInt follows wcstol in base 10: "100ms" gives 100, "0x10"
    // gives 0, and "99999999999" saturates to 2147483647; text with no digits gives the default
    // -1. The general settings then clamp: maxsize to 32..4096 and timeoutms to 1000..120000,
    // while maxfilesizemb becomes bytes by a shift of 20, with zero or less giving 0. Unparsable
    // text gives their defaults 1024, 20000 and 0.
    const Row rows[] = {
        {"100ms", 100, 100, 1000, 100ull << 20},
        {"0x10", 0, 32, 1000, 0},
        {"big", -1, 1024, 20000, 0},
        {"99999", 99999, 4096, 99999, 99999ull << 20},
        {"-5", -5, 32, 1000, 0},
        {"+2048", 2048, 2048, 2048, 2048ull << 20},
        {"500 ; five hundred", 500, 500, 1000, 500ull << 20},
        {"99999999999", 2147483647, 4096, 120000, 2147483647ull << 20},
        {"-99999999999", -2147483647 - 1, 32, 1000, 0},
        {"", -1, 1024, 20000, 0},
    };
    int i = 0;
    for (const Row& row : rows) {
        std::string v = row.value;
        std::string ini = "[general]\nn = " + v + "\nmaxsize = " + v + "\ntimeoutms = " + v +
                          "\nmaxfilesizemb = " + v + "\n";
        zv::Config& config = Use(Write(L"num" + std::to_wstring(i++) + L".ini", ini));
        EXPECT_EQ(config.GetInt(L"general", L"n", -1), row.asInt) << row.value;
        EXPECT_EQ(config.MaxSize(), row.maxSize) << row.value;
        EXPECT_EQ(config.TimeoutMs(), row.timeoutMs) << row.value;
        EXPECT_EQ(config.MaxFileSizeBytes(), row.maxFileBytes) << row.value;
    }
}

TEST_F(ConfigTest, ReadsBooleanWords)
{
    // Only 1/on/yes/true and 0/off/no/false count, in any case; any other word, an empty value or
    // a missing key returns the default, which the last loop checks with both defaults.
    zv::Config& config = Use(Write(L"bool.ini",
        "[b]\none=1\non=ON\nyes=Yes\ntrue=true\nzero=0\noff=off\nno=NO\nfalse=False\nmaybe=maybe\nempty=\n"));
    for (const wchar_t* key : {L"one", L"on", L"yes", L"true"}) {
        EXPECT_TRUE(config.GetBool(L"b", key, false)) << zv::WideToUtf8(key);
    }
    for (const wchar_t* key : {L"zero", L"off", L"no", L"false"}) {
        EXPECT_FALSE(config.GetBool(L"b", key, true)) << zv::WideToUtf8(key);
    }
    for (const wchar_t* key : {L"maybe", L"empty", L"missing"}) {
        EXPECT_TRUE(config.GetBool(L"b", key, true)) << zv::WideToUtf8(key);
        EXPECT_FALSE(config.GetBool(L"b", key, false)) << zv::WideToUtf8(key);
    }
}

TEST_F(ConfigTest, AMissingFileGivesEveryDefault)
{
    // The path is kept even though no file exists, and every getter falls back: 1024, 20000, no
    // byte limit and empty lists.
    zv::Config& config = Use(dir_.File(L"none.ini"));
    EXPECT_EQ(config.Path(), dir_.File(L"none.ini"));
    EXPECT_EQ(config.MaxSize(), 1024);
    EXPECT_EQ(config.TimeoutMs(), 20000);
    EXPECT_EQ(config.MaxFileSizeBytes(), 0u);
    EXPECT_EQ(config.GetString(L"general", L"maxsize", kMissing), kMissing);
    EXPECT_TRUE(config.HandlersForExtension(L"psd").empty());
    EXPECT_TRUE(config.ListExtensions().empty());
    EXPECT_TRUE(config.SectionsWithPrefix(L"").empty());
}

TEST_F(ConfigTest, BuildsHandlerChainsAndListsExtensions)
{
    // "PsD , , WIC" shows items trimmed and lower-cased with empty items dropped, and a key
    // matches with or without its dot. The later "psd = later" line is the same key and does not
    // change the chain, yet ListExtensions lists .psd twice because it follows file order without
    // removing duplicates; "empty =" is not listed.
    zv::Config& config = Use(Write(L"ext.ini",
        "[Extensions]\nPSD =  PsD , , WIC \n.jpg = wic\nempty =\n.psb=psd\npsd = later\n"));
    const Strings chain{L"psd", L"wic"};
    EXPECT_EQ(config.HandlersForExtension(L"PSD"), chain);
    EXPECT_EQ(config.HandlersForExtension(L".psd"), chain);
    EXPECT_EQ(config.HandlersForExtension(L"jpg"), Strings{L"wic"});
    EXPECT_EQ(config.HandlersForExtension(L"PSB"), Strings{L"psd"});
    EXPECT_TRUE(config.HandlersForExtension(L"empty").empty());
    EXPECT_TRUE(config.HandlersForExtension(L"").empty());
    EXPECT_TRUE(config.HandlersForExtension(L"tif").empty());
    EXPECT_EQ(config.ListExtensions(), (Strings{L".psd", L".jpg", L".psb", L".psd"}));
}

TEST_F(ConfigTest, EntryWithoutHandlersCountsAsAbsentForChainAndList)
{
    // An empty psd entry before .psd = wic must neither hide wic nor be listed as bound.
    zv::Config& config = Use(Write(L"empty.ini", "[extensions]\npsd =\n.psd = wic\nmp4 = , ,\n"));
    // Here the empty entry comes first, yet ".psd = wic" still supplies the chain, so an entry
    // without handlers is passed over rather than winning as a first duplicate; "mp4 = , ," has no
    // handlers and is not listed.
    EXPECT_EQ(config.HandlersForExtension(L".psd"), Strings{L"wic"});
    EXPECT_TRUE(config.HandlersForExtension(L"mp4").empty());
    EXPECT_EQ(config.ListExtensions(), Strings{L".psd"});
}

TEST_F(ConfigTest, ListsKeysAndSectionsInFileOrder)
{
    zv::Config& config = Use(Write(L"order.ini",
        "top = 1\n[handler:B]\nexe = b\n[general]\nk = 1\nK = 2\n[handler:a]\nexe = a\n[HANDLER:b]\nargs = x\n"));
    // Keys are lower-cased but kept in file order, duplicates included, so k and K give two k. The
    // headers handler:B and HANDLER:b merge into one section placed where it first appears, and
    // "top = 1" forms the empty-named section, listed first for the empty prefix.
    EXPECT_EQ(config.SectionKeys(L"General"), (Strings{L"k", L"k"}));
    EXPECT_EQ(config.SectionKeys(L"handler:b"), (Strings{L"exe", L"args"}));
    EXPECT_TRUE(config.SectionKeys(L"nothing").empty());
    EXPECT_EQ(config.SectionsWithPrefix(L"Handler:"), (Strings{L"handler:b", L"handler:a"}));
    EXPECT_EQ(config.SectionsWithPrefix(L""), (Strings{L"", L"handler:b", L"general", L"handler:a"}));
}

TEST_F(ConfigTest, ReadsOnlyTheFirst8MiBOfAHugeFile)
{
    const size_t cap = 8u * 1024 * 1024;
    std::string head = "[g]\n;";
    std::string tail = "\na=12";
    // The head, the run of x and the tail add up to exactly the cap, so the read ends right after
    // "a=12"; the "34" that would complete the line and the b line lie beyond it, so a is 12 and b
    // is absent.
    std::string ini = head + std::string(cap - head.size() - tail.size(), 'x') + tail + "34\nb=after\n";
    zv::Config& config = Use(Write(L"huge.ini", ini));
    EXPECT_EQ(config.GetString(L"g", L"a", kMissing), L"12");
    EXPECT_EQ(config.GetString(L"g", L"b", kMissing), kMissing);
}

TEST_F(ConfigTest, RereadsAChangedFileOnlyAfter2000Ms)
{
    std::wstring path = Write(L"Zentrove.ini", "[general]\nmaxsize = 100\n");
    // Set write times of 1 and 2 seconds make each rewrite a change regardless of how finely the
    // file system records times.
    SetWriteTime(path, 1);
    zv::Config& config = Use(path);
    EXPECT_EQ(config.MaxSize(), 100);

    Write(L"Zentrove.ini", "[general]\nmaxsize = 200\n");
    SetWriteTime(path, 2);
    // 1999 ms after the forced load the delay has not passed and the old 100 stays; one more
    // millisecond reaches 2000 and the changed file is reread.
    g_fakeNow += 1999;
    EXPECT_EQ(config.MaxSize(), 100);
    g_fakeNow += 1;
    EXPECT_EQ(config.MaxSize(), 200);

    // A write time that goes back counts as a change too.
    Write(L"Zentrove.ini", "[general]\nmaxsize = 300\n");
    SetWriteTime(path, 0);
    g_fakeNow += 2000;
    EXPECT_EQ(config.MaxSize(), 300);
}

TEST_F(ConfigTest, KeepsTheOldSettingsWhenTheFileDisappearsUntilAForcedReload)
{
    std::wstring path = Write(L"Zentrove.ini", "[general]\nmaxsize = 100\n");
    zv::Config& config = Use(path);
    EXPECT_EQ(config.MaxSize(), 100);
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    // Well past the delay, a vanished file still leaves the last settings in place; only the
    // forced Reload falls back to the default 1024.
    g_fakeNow += 5000;
    EXPECT_EQ(config.MaxSize(), 100);
    config.Reload();
    EXPECT_EQ(config.MaxSize(), 1024);
}

TEST_F(ConfigTest, KeepsTheOldSettingsWhileTheChangedFileCannotBeRead)
{
    std::wstring path = Write(L"Zentrove.ini", "[general]\nmaxsize = 100\n[extensions]\npsd = psd\n");
    SetWriteTime(path, 1);
    zv::Config& config = Use(path);
    EXPECT_EQ(config.MaxSize(), 100);

    Write(L"Zentrove.ini", "[general]\nmaxsize = 200\n[extensions]\npsd = wic\n");
    SetWriteTime(path, 2);
    // A writer holding the file without read sharing.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // The writer holds the file without read sharing, so the timed check cannot read it, and every
    // setting, extension chain included, stays from the last good read.
    g_fakeNow += 2000;
    EXPECT_EQ(config.MaxSize(), 100);
    EXPECT_EQ(config.HandlersForExtension(L"psd"), Strings{L"psd"});
    CloseHandle(writer);

    // The failed read did not store the new write time, so the next check reads the file.
    g_fakeNow += 2000;
    EXPECT_EQ(config.MaxSize(), 200);
    EXPECT_EQ(config.HandlersForExtension(L"psd"), Strings{L"wic"});
}

TEST_F(ConfigTest, KeepsTheOldSettingsWhileTheFileIsEmptyDuringASave)
{
    std::wstring path = Write(L"Zentrove.ini", "[general]\nmaxsize = 100\n");
    SetWriteTime(path, 1);
    zv::Config& config = Use(path);
    EXPECT_EQ(config.MaxSize(), 100);

    // An empty file, as seen midway through a save, is treated like an unreadable one: the old 100
    // stays.
    Write(L"Zentrove.ini", "");
    SetWriteTime(path, 2);
    g_fakeNow += 2000;
    EXPECT_EQ(config.MaxSize(), 100);

    Write(L"Zentrove.ini", "[general]\nmaxsize = 200\n");
    SetWriteTime(path, 2);  // same time as the empty file: it was never stored
    g_fakeNow += 2000;
    EXPECT_EQ(config.MaxSize(), 200);
}

TEST_F(ConfigTest, SetConfigPathAndReloadSwitchFiles)
{
    std::wstring first = Write(L"first.ini", "[extensions]\npsd = psd\n");
    std::wstring second = Write(L"second.ini", "[extensions]\nmp4 = video-mf\nmkv = video-mf\n");
    zv::Config& config = Use(first);
    // The first file's settings are loaded before switching.
    EXPECT_EQ(config.ListExtensions(), Strings{L".psd"});

    zv::SetConfigPath(second);
    EXPECT_EQ(config.Path(), first);  // nothing changes before the forced reload
    config.Reload();
    EXPECT_EQ(config.Path(), second);
    EXPECT_EQ(config.ListExtensions(), (Strings{L".mp4", L".mkv"}));

    // A switch to a file that cannot be read drops the other file's settings.
    std::wstring locked = Write(L"locked.ini", "[extensions]\ntif = wic\n");
    HANDLE writer = CreateFileW(locked.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    Use(locked);
    // Unlike a timed check on the same path, a forced switch to an unreadable file leaves no
    // settings, so no extensions are listed.
    EXPECT_TRUE(config.ListExtensions().empty());
    CloseHandle(writer);
}

TEST_F(ConfigTest, LoadingSetsTheLogAndReportsTheSectionCount)
{
    // With the temporary folder pointed at the test's folder, the default log file lands where
    // ReadAllText can find it.
    zvtest::TempEnvRedirect temp(dir_.Path());
    std::wstring path = Write(L"log.ini", "top = 1\n[general]\nloglevel = 2\n[extensions]\n");
    Use(path);
    EXPECT_TRUE(zv::LogEnabled(2));
    EXPECT_FALSE(zv::LogEnabled(3));
    // No logfile key: %TEMP%\Zentrove.log.
    std::string log = zvtest::ReadAllText(dir_.File(L"Zentrove.log"));
    // sections=3 counts the empty-named section holding "top = 1", general, and the extensions
    // section even though it has no entries.
    EXPECT_NE(log.find("INFO Config loaded: " + zv::WideToUtf8(path) + " (sections=3)\r\n"), std::string::npos) << log;
}

TEST_F(ConfigTest, LogSettingsFollowEveryLoad)
{
    struct Row { const char* name; std::string ini; int enabledUpTo; };
    // Each row starts from level 3 logging to before.log, so a row expecting 0 shows the load
    // turned logging off rather than leaving it. A level above 3 is clamped to 3, and logfile
    // paths use an environment variable the reader is expected to expand.
    const Row rows[] = {
        {"level above 3 is clamped", "[general]\nloglevel = 9\nlogfile = %ZV_TEST_LOGDIR%\\z.log\n", 3},
        {"negative level is off", "[general]\nloglevel = -1\nlogfile = %ZV_TEST_LOGDIR%\\z.log\n", 0},
        {"empty logfile means no log", "[general]\nloglevel = 3\nlogfile =\n", 0},
        {"no general section is off", "[extensions]\npsd = psd\n", 0},
        {"file of only a byte-order mark is off", "\xEF\xBB\xBF", 0},
        {"level 1", "[general]\nloglevel = 1\nlogfile = %ZV_TEST_LOGDIR%\\z.log\n", 1},
    };
    SetEnvironmentVariableW(L"ZV_TEST_LOGDIR", dir_.Path().c_str());
    int i = 0;
    for (const Row& row : rows) {
        zv::SetLogOutput(3, dir_.File(L"before.log"));
        Use(Write(L"lv" + std::to_wstring(i++) + L".ini", row.ini));
        for (int level = 1; level <= 3; ++level)
            EXPECT_EQ(zv::LogEnabled(level), level <= row.enabledUpTo) << row.name << " level " << level;
    }
    // At least one row logged to the expanded path, so the variable was expanded.
    EXPECT_FALSE(zvtest::ReadAllText(dir_.File(L"z.log")).empty());
    SetEnvironmentVariableW(L"ZV_TEST_LOGDIR", nullptr);
}

TEST_F(ConfigTest, AnUnreadableFileLeavesTheLogAsItWas)
{
    // Logging is set by hand first; a file that cannot be loaded must leave it on, unlike a
    // readable file without a general section, which turns it off.
    zv::SetLogOutput(2, dir_.File(L"kept.log"));
    Use(dir_.File(L"missing.ini"));
    EXPECT_TRUE(zv::LogEnabled(2));
}

} // namespace
