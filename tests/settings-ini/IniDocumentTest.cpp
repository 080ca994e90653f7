/*
 * Tests IniDocument, which keeps every line of an INI file as an IniLine: its raw text plus parsed
 * parts such as section, key, blanks, value and inline comment. Edits therefore rewrite only the
 * lines they touch, and an unchanged document saves byte for byte. File tests go through TempDir
 * and RoundTrip to cover encodings, line ends, the size limit and saves that go through a ".tmp"
 * file beside the target. In-memory tests use FromText and Joined to check line classification,
 * ParseKeyValueLine, lookups that prefer active lines, SetValue and RemoveKey acting on the first
 * match, and where new keys and sections go.
 */
#include "settings/IniDocument.h"

#include "IniTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using zvtest::FromText;
using zvtest::Joined;
using zvtest::ReadAllText;
using zvtest::TempDir;

// Loads the bytes from a file, saves the document back to the same file and returns the result.
std::string RoundTrip(const std::string& bytes)
{
    // Returns marker strings instead of asserting, so the caller's EXPECT_EQ shows which step
    // failed. The save target is doc.path as set by Load.
    TempDir dir;
    std::wstring path = dir.Write(L"Zentrove.ini", bytes);
    IniDocument doc;
    if (!doc.Load(path)) return "<no load>";
    if (!doc.Save(doc.path)) return "<no save>";
    return ReadAllText(path);
}

// Gathers in one file every line shape the parser must keep: a BOM, CRLF, inline comments, an
// indented commented key, "#" comments, plain text, a header with trailing words, a non-ASCII key,
// an unclosed header, a key with a blank, a leading "=" and a lone CR inside a line.
const char kCommentedFile[] =
    "\xEF\xBB\xBF; Zentrove \xE3\x81\xAE\xE8\xA8\xAD\xE5\xAE\x9A\r\n"
    "\r\n"
    "[general]\r\n"
    "LogLevel=0\r\n"
    "\t MaxSize  =\t 1024   ; long side   \r\n"
    "  ; TimeoutMs = 20000\r\n"
    "# see the list below = defaults\r\n"
    "   \r\n"
    "this is not ini syntax\r\n"
    "[ Extensions ] trailing words\r\n"
    ".jpg = wic\r\n"
    "#.png=wic\r\n"
    "\xE6\x8B\xA1\xE5\xBC\xB5 = x\r\n"
    "[broken header\r\n"
    "key with blank = 1\r\n"
    "=starts with equals\r\n"
    "lone\rcarriage return = kept\r\n";

TEST(IniDocument, UnchangedFilesSaveByteForByte)
{
    struct Row { const char* name; std::string in; };
    const Row rows[] = {
        {"comments, blanks, odd spacing, BOM, CRLF", kCommentedFile},
        {"no BOM, LF", "; c\n\n[general]\nLogLevel =  2 ;x\n\t\n[extensions]\n; .mp4 = ffmpeg\n"},
        {"BOM alone", "\xEF\xBB\xBF"},
        {"blank lines only", "\r\n\r\n"},
        {"trailing blanks kept", "[a]  \nk = v  \t\n  \n"},
    };
    // Includes a BOM with no lines and blank-only files, which must not gain or lose a byte.
    for (const Row& row : rows) EXPECT_EQ(RoundTrip(row.in), row.in) << row.name;
}

TEST(IniDocument, LineEndsAndEncodingsOnSave)
{
    struct Row { const char* name; std::string in; std::string out; };
    // If any line ends in CR LF, every line is saved with CR LF. In the UTF-16 row, the 11 bytes
    // are a two-byte BOM, four code units and one stray byte. The stray byte is dropped, and the
    // non-ASCII code unit is written as three UTF-8 bytes.
    const Row rows[] = {
        {"one CR LF makes every line CR LF", "a\nb\r\nc\n", "a\r\nb\r\nc\r\n"},
        {"LF alone stays LF", "a\nb", "a\nb\n"},
        {"no line break at all gets CR LF", "[general]", "[general]\r\n"},
        {"last line gains its line end", "a\r\nb", "a\r\nb\r\n"},
        {"UTF-16 LE with odd last byte becomes UTF-8 without BOM",
         std::string("\xFF\xFE" "a\0=\0" "\xE5\x65" "\n\0" "x", 11), "a=\xE6\x97\xA5\n"},
        // This program runs with UTF-8 as its code page, as the settings program does; the
        // file is decoded with the system's own code page (1252 under Wine here), not as UTF-8.
        {"bytes that are not UTF-8 go through the system's ANSI code page", "caf\xE9 = 1\r\n",
         "caf\xC3\xA9 = 1\r\n"},
    };
    // Stops the test with one clear message rather than letting the ANSI row fail for a reason
    // unrelated to the document.
    ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)) << "the test's manifest sets UTF-8";
    for (const Row& row : rows) EXPECT_EQ(RoundTrip(row.in), row.out) << row.name;
}

// Files assembled from every kind of line, in random order: whatever the mix, an unchanged
// document saves byte for byte, and setting a key to the value it has changes nothing.
TEST(IniDocument, RandomMixturesOfLinesSaveByteForByte)
{
    // Each piece is the content of one line. The empty string yields blank lines, and the rest
    // mirror the shapes in kCommentedFile.
    const char* const pieces[] = {
        "", "   ", "\t", "; comment", "# comment = with equals", "[general]", " [ Extensions ] x",
        "[broken", "key=value", "  key  =\tvalue   ; note", "; .mp4 = video-mf, ffmpeg",
        "#.png=wic", "\xE6\x8B\xA1 = x", "a b = c", "=x", "lone\rCR = 1", ".ts   = a;b",
        "k = \xE5\x8B\x95\xE7\x94\xBB | \xE7\x94\xBB | wic", "x =", "plain text",
    };
    // A fixed seed makes the same 60 files on every run, so a failing file index can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // Uses the state without its low 8 bits.
        return seed >> 8;
    };
    for (int file = 0; file < 60; ++file) {
        // A file uses one line end for all its lines and starts with a BOM about half the time.
        const char* eol = next() % 2 ? "\r\n" : "\n";
        std::string text = next() % 2 ? "\xEF\xBB\xBF" : "";
        // Between 1 and 25 lines per file.
        const uint32_t lines = 1 + next() % 25;
        for (uint32_t i = 0; i < lines; ++i) text += std::string(pieces[next() % std::size(pieces)]) + eol;
        EXPECT_EQ(RoundTrip(text), text) << file;

        IniDocument doc = FromText(text);
        // Iterates over a copy, so the loop does not depend on doc.lines staying the same while
        // SetValue runs.
        for (const IniLine& line : IniDocument(doc).lines)
            if (line.isKey) doc.SetValue(line.section, line.key, line.value, !line.isCommented);
        EXPECT_EQ(Joined(doc), Joined(FromText(text))) << file;
    }
}

TEST(IniDocument, LoadFailsWithoutBytesAndRefusesOverlongFiles)
{
    TempDir dir;
    IniDocument doc;
    // Stale state set beforehand shows that Load resets it even when it fails.
    doc.lines.push_back(IniLine{});
    doc.bom = true;
    doc.eol = L"\n";
    // An empty file fails to load, yet it leaves an empty document with CR LF, no BOM and the path
    // recorded.
    EXPECT_FALSE(doc.Load(dir.Write(L"empty.ini", std::string())));
    EXPECT_TRUE(doc.lines.empty());
    EXPECT_EQ(doc.eol, L"\r\n");
    EXPECT_FALSE(doc.bom);
    EXPECT_EQ(doc.path, dir.File(L"empty.ini"));
    EXPECT_FALSE(doc.Load(dir.File(L"missing.ini")));

    // A save of a document cut at 8 MiB would shorten the user's file: such a file is refused.
    std::string big(kMaxIniBytes + 1, 'a');
    EXPECT_FALSE(doc.Load(dir.Write(L"big.ini", big)));
    std::string fits(kMaxIniBytes, 'a');
    EXPECT_TRUE(doc.Load(dir.Write(L"fits.ini", fits)));
}

TEST(IniDocument, ClassifiesEveryKindOfLine)
{
    IniDocument doc = FromText(kCommentedFile);
    ASSERT_TRUE(doc.bom);
    EXPECT_EQ(doc.eol, L"\r\n");
    struct Want { bool section, isKey, commented; const wchar_t* sectionName; const wchar_t* key; };
    // Section names are stored trimmed and lowercased: "[ Extensions ] trailing words" gives
    // "extensions". Lines without a closing "]" leave the current section as it was.
    const Want want[] = {
        {false, false, false, L"", L""},              // comment
        {false, false, false, L"", L""},              // blank
        {true, false, false, L"general", L""},        // header
        {false, true, false, L"general", L"LogLevel"},
        {false, true, false, L"general", L"MaxSize"},
        {false, true, true, L"general", L"TimeoutMs"}, // indented disabled key line
        {false, false, false, L"general", L""},       // key would hold blanks: a comment
        {false, false, false, L"general", L""},       // blanks only
        {false, false, false, L"general", L""},       // plain text
        {true, false, false, L"extensions", L""},
        {false, true, false, L"extensions", L".jpg"},
        {false, true, true, L"extensions", L".png"},
        {false, false, false, L"extensions", L""},    // Japanese key: a plain line
        {false, false, false, L"extensions", L""},    // no "]": plain, section unchanged
        {false, false, false, L"extensions", L""},
        {false, false, false, L"extensions", L""},
        {false, false, false, L"extensions", L""},    // a lone CR stays inside the line
    };
    ASSERT_EQ(doc.lines.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const IniLine& line = doc.lines[i];
        EXPECT_EQ(line.isSection, want[i].section) << i;
        EXPECT_EQ(line.isKey, want[i].isKey) << i;
        EXPECT_EQ(line.isCommented, want[i].commented) << i;
        EXPECT_EQ(line.section, want[i].sectionName) << i;
        EXPECT_EQ(line.key, want[i].key) << i;
    }
    // Lines are split only at LF or CR LF, so a lone CR stays inside the raw text.
    EXPECT_EQ(doc.lines[16].raw, L"lone\rcarriage return = kept");
    const IniLine& maxSize = doc.lines[4];
    // The parts kept for "\t MaxSize  =\t 1024   ; long side   ": the indent, the lowercased key
    // for lookups, and the blanks on either side of "=".
    EXPECT_EQ(maxSize.indent, L"\t ");
    EXPECT_EQ(maxSize.keyLower, L"maxsize");
    EXPECT_EQ(maxSize.blanksBefore, L"  ");
    EXPECT_EQ(maxSize.blanksAfter, L"\t ");
    EXPECT_EQ(maxSize.value, L"1024");
    // The comment starts at the last blank before ";"; the others are trailing value blanks.
    EXPECT_EQ(maxSize.inlineComment, L" ; long side   ");
    // Section lookup ignores case but does not trim its argument, and the unclosed header never
    // registers as a section.
    EXPECT_TRUE(doc.HasSection(L"EXTENSIONS"));
    EXPECT_FALSE(doc.HasSection(L" extensions"));
    EXPECT_FALSE(doc.HasSection(L"broken header"));
}

TEST(ParseKeyValueLine, KeysValuesAndInlineComments)
{
    struct Row {
        const wchar_t* text;
        bool ok;
        const wchar_t* key;
        const wchar_t* before;
        const wchar_t* after;
        const wchar_t* value;
        const wchar_t* comment;
    };
    const std::wstring key64(64, L'k');
    const std::wstring key65(65, L'k');
    // Traced rules: only the first "=" splits, so "1=2" is the value. An inline comment starts
    // only at ";" after a space, and the comment keeps that space. A tab before ";" or "#" leaves
    // the text in the value. Keys may hold ASCII letters, digits and ":._-", but no blanks or
    // non-ASCII letters.
    const Row rows[] = {
        {L"key = value   ; note", true, L"key", L" ", L" ", L"value", L" ; note"},
        {L"key = a;b", true, L"key", L" ", L" ", L"a;b", L""},
        {L"key =\t;starts the value", true, L"key", L" ", L"\t", L";starts the value", L""},
        {L"key = a\t;tab is value text", true, L"key", L" ", L" ", L"a\t;tab is value text", L""},
        {L"key = a # b", true, L"key", L" ", L" ", L"a # b", L""},
        {L"key = a ;x ;y", true, L"key", L" ", L" ", L"a", L" ;x ;y"},
        {L"key=", true, L"key", L"", L"", L"", L""},
        {L"key = \t ", true, L"key", L" ", L" \t ", L"", L""},
        {L"handler:ffmpeg.Exe_2-x = 1=2", true, L"handler:ffmpeg.Exe_2-x", L" ", L" ", L"1=2", L""},
        {L"", false},
        {L"no equals sign", false},
        {L"= value", false},
        {L"  = value", false},
        {L"two words = value", false},
        {L"k\x00E9y = value", false},
        {L"\x62E1\x5F35 = value", false},
    };
    for (const Row& row : rows) {
        std::wstring key, before, after, value, comment;
        bool ok = ParseKeyValueLine(row.text, key, before, after, value, comment);
        ASSERT_EQ(ok, row.ok) << row.text;
        if (!ok) continue;
        EXPECT_EQ(key, row.key) << row.text;
        EXPECT_EQ(before, row.before) << row.text;
        EXPECT_EQ(after, row.after) << row.text;
        EXPECT_EQ(value, row.value) << row.text;
        EXPECT_EQ(comment, row.comment) << row.text;
    }
    std::wstring k, b, a, v, c;
    // 64 characters is the longest key accepted.
    EXPECT_TRUE(ParseKeyValueLine(key64 + L"=1", k, b, a, v, c));
    EXPECT_FALSE(ParseKeyValueLine(key65 + L"=1", k, b, a, v, c));
}

TEST(IniDocument, SwitchingCommentedKeyLinesOnAndOff)
{
    struct Row {
        const char* line;
        const wchar_t* value;
        bool enabled;
        const wchar_t* result;
    };
    const Row rows[] = {
        {"; .mp4 = video-mf, ffmpeg", L"video-mf, ffmpeg", true, L".mp4 = video-mf, ffmpeg"},
        {"; .mp4 = video-mf, ffmpeg", L"video-mf, ffmpeg", false, L"; .mp4 = video-mf, ffmpeg"},
        {";  .mp4 = video-mf, ffmpeg", L"video-mf, ffmpeg", false, L";  .mp4 = video-mf, ffmpeg"},
        {"#.mp4=ffmpeg", L"ffmpeg", true, L".mp4 = ffmpeg"},
        {"#.mp4=ffmpeg", L"ffmpeg", false, L"#.mp4=ffmpeg"},
        {"  .mp4=ffmpeg", L"ffmpeg", false, L"  ; .mp4 = ffmpeg"},
        {"\t#\t.mp4  =  ffmpeg  ; why", L"x", false, L"\t; .mp4  =  x ; why"},
        {"key = value   ; note", L"x", true, L"key = x ; note"},
        {".mp4 = ffmpeg", L"FFmpeg", true, L".mp4 = FFmpeg"},
    };
    for (const Row& row : rows) {
        // lines[1] is the key line under the header. Each row checks its raw text after the change
        // and that no line was added.
        IniDocument doc = FromText(std::string("[extensions]\n") + row.line + "\n");
        std::wstring key = doc.lines[1].key;
        // The section is matched regardless of case. Per the rows: an already-commented line set
        // to its own value and disabled is left untouched. A rewritten line keeps its indent,
        // turns "#" into "; " and uses " = " where there were no blanks. Trailing value blanks
        // become one blank before the inline comment.
        doc.SetValue(L"Extensions", key, row.value, row.enabled);
        EXPECT_EQ(doc.lines[1].raw, row.result) << row.line;
        EXPECT_EQ(doc.lines.size(), 2u) << row.line;
    }

    IniDocument doc = FromText("[extensions]\n; .mp4 = video-mf, ffmpeg\n");
    std::wstring value = L"untouched";
    bool commented = false;
    // Commented key lines are found too and reported through the flag. Keys match regardless of
    // case, but "mp4" does not match ".mp4", and on a miss the value is left as it was.
    ASSERT_TRUE(doc.GetValue(L"extensions", L".MP4", value, &commented));
    EXPECT_EQ(value, L"video-mf, ffmpeg");
    EXPECT_TRUE(commented);
    value = L"untouched";
    EXPECT_FALSE(doc.GetValue(L"extensions", L"mp4", value, &commented));
    EXPECT_FALSE(doc.GetValue(L"extensions ", L".mp4", value));
    EXPECT_EQ(value, L"untouched");
}

TEST(IniDocument, AnActiveLineWinsOverACommentedOneAboveIt)
{
    IniDocument doc = FromText("[extensions]\n; .mp4 = ffmpeg\n.mp4 = video-mf, ffmpeg\n"
                               "[handler:ffmpeg]\n; Exe = ffmpeg\nExe = C:\\tools\\ffmpeg.exe\n");
    std::wstring value;
    bool commented = true;
    ASSERT_TRUE(doc.GetValue(L"extensions", L".mp4", value, &commented));
    EXPECT_EQ(value, L"video-mf, ffmpeg");
    EXPECT_FALSE(commented);
    // FindKeyLine points at the active line, index 5, not at the commented line above it.
    EXPECT_EQ(doc.FindKeyLine(L"handler:ffmpeg", L"exe"), 5);

    // Only the active line is rewritten, and the commented one above it stays as read.
    doc.SetValue(L"handler:ffmpeg", L"Exe", L"D:\\ffmpeg.exe", true);
    EXPECT_EQ(doc.lines[4].raw, L"; Exe = ffmpeg");
    EXPECT_EQ(doc.lines[5].raw, L"Exe = D:\\ffmpeg.exe");

    // RemoveKey deletes the active line and keeps the commented one.
    doc.RemoveKey(L"extensions", L".mp4");
    EXPECT_EQ(Joined(doc), L"[extensions]|; .mp4 = ffmpeg|[handler:ffmpeg]|; Exe = ffmpeg|"
                           L"Exe = D:\\ffmpeg.exe");
    // With no active line left, the commented one is the fallback.
    ASSERT_TRUE(doc.GetValue(L"extensions", L".mp4", value, &commented));
    EXPECT_EQ(value, L"ffmpeg");
    EXPECT_TRUE(commented);
}

TEST(IniDocument, DuplicateKeysActOnTheFirstLine)
{
    // With two active lines for one key, reads, writes and removals all act on the first line.
    IniDocument doc = FromText("[a]\nk = 1\nk = 2\n");
    std::wstring value;
    ASSERT_TRUE(doc.GetValue(L"a", L"K", value));
    EXPECT_EQ(value, L"1");
    ASSERT_EQ(doc.GetSectionEntries(L"A").size(), 2u);
    EXPECT_EQ(doc.GetSectionEntries(L"a")[1].value, L"2");
    doc.SetValue(L"a", L"k", L"3", true);
    EXPECT_EQ(Joined(doc), L"[a]|k = 3|k = 2");
    doc.RemoveKey(L"a", L"k");
    EXPECT_EQ(Joined(doc), L"[a]|k = 2");
    // Removing a key that is not present changes nothing.
    doc.RemoveKey(L"a", L"missing");
    EXPECT_EQ(Joined(doc), L"[a]|k = 2");
}

TEST(IniDocument, GetSectionEntriesReportsCommentedLinesInFileOrder)
{
    // [extensions] appears twice, and the entries come from both parts in file order. Key lines
    // count whether commented or not; plain comments do not.
    IniDocument doc = FromText("[extensions]\n.jpg = wic\n; .png = wic ; off\n# a comment\n"
                               "[catalog]\n.jpg = JPEG | x | wic\n[extensions]\nJPG = y\n");
    std::vector<SectionEntry> entries = doc.GetSectionEntries(L"EXTENSIONS");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, L".jpg");
    EXPECT_FALSE(entries[0].commented);
    EXPECT_EQ(entries[1].key, L".png");
    // The inline comment " ; off" is not part of the reported value.
    EXPECT_EQ(entries[1].value, L"wic");
    EXPECT_TRUE(entries[1].commented);
    EXPECT_EQ(entries[2].key, L"JPG");
    EXPECT_TRUE(doc.GetSectionEntries(L"missing").empty());
}

TEST(IniDocument, NewKeysGoAfterTheLastKeyLineOfTheirSection)
{
    struct Row { const char* name; const char* file; const wchar_t* result; };
    // New lines pad keys to five characters before " = ": ".mp4" becomes ".mp4  = ". A missing
    // section is appended with the caller's spelling, after one blank line unless the last line is
    // already blank.
    const Row rows[] = {
        {"before the comment block that follows the keys",
         "[extensions]\n.jpg = wic\n; ---- video\n\n[general]\n",
         L"[extensions]|.jpg = wic|.mp4  = ffmpeg|; ---- video||[general]"},
        {"a commented key counts as the last key",
         "[extensions]\n.jpg = wic\n; .png = wic\n; note\n",
         L"[extensions]|.jpg = wic|; .png = wic|.mp4  = ffmpeg|; note"},
        {"right after the header of a section without keys",
         "[extensions]\n; only a comment\n\n[general]\n",
         L"[extensions]|.mp4  = ffmpeg|; only a comment||[general]"},
        {"a missing section after a non-blank last line: blank, header, key",
         "[general]\nLogLevel = 0", L"[general]|LogLevel = 0||[Extensions]|.mp4  = ffmpeg"},
        {"no second blank line after a blank last line", "[general]\n \n",
         L"[general]| |[Extensions]|.mp4  = ffmpeg"},
    };
    for (const Row& row : rows) {
        IniDocument doc = FromText(row.file);
        doc.SetValue(L"Extensions", L".mp4", L"ffmpeg", true);
        EXPECT_EQ(Joined(doc), row.result) << row.name;
    }

    // In an empty document, the first section gets no leading blank. A disabled new key is written
    // with "; " in front.
    IniDocument doc;
    doc.SetValue(L"handler:ffmpeg", L"Exe", L"ffmpeg.exe", true);
    doc.SetValue(L"handler:ffmpeg", L"TimeoutMs", L"20000", false);
    doc.SetValue(L"extensions", L".ts", L"decoder", true);
    doc.SetValue(L"extensions", L".webm", L"decoder", true);
    doc.SetValue(L"extensions", L".pspimage", L"decoder", true);
    EXPECT_EQ(Joined(doc), L"[handler:ffmpeg]|Exe   = ffmpeg.exe|; TimeoutMs = 20000||"
                           L"[extensions]|.ts   = decoder|.webm = decoder|.pspimage = decoder");
    // Inserted lines carry their section name, so later lookups and insert positions see them.
    EXPECT_EQ(doc.lines[5].section, L"extensions");
    EXPECT_EQ(doc.lines[3].section, L"handler:ffmpeg");
    EXPECT_TRUE(doc.lines[2].isCommented);
    // For an unknown section, the insert position is the end of the document.
    EXPECT_EQ(doc.FindInsertPosition(L"nowhere"), doc.lines.size());
}

TEST(IniDocument, KeysThatAreNotKeysAreInvisibleAndGetANewLine)
{
    const std::string key65(65, 'k');
    // The 65-character key is too long to parse, so the line is plain text and invisible to
    // GetValue.
    IniDocument doc = FromText("[a]\n" + key65 + " = 1\n");
    std::wstring value;
    EXPECT_FALSE(doc.GetValue(L"a", std::wstring(65, L'k'), value));
    // With no key line in [a], the new line goes right after the header and pushes the old text to
    // index 2. The inserted line is flagged as a key line.
    doc.SetValue(L"a", std::wstring(65, L'k'), L"2", true);
    ASSERT_EQ(doc.lines.size(), 3u);
    EXPECT_EQ(doc.lines[2].raw, std::wstring(65, L'k') + L" = 1");
    EXPECT_TRUE(doc.lines[1].isKey);
}

TEST(IniDocument, SaveKeepsTheDocumentAndCanRepeat)
{
    TempDir dir;
    // The file has a BOM and LF line ends, and both are kept on each save.
    std::wstring path = dir.Write(L"Zentrove.ini", "\xEF\xBB\xBF[a]\nk = 1\n");
    IniDocument doc;
    ASSERT_TRUE(doc.Load(path));
    doc.SetValue(L"a", L"k", L"2", true);
    ASSERT_TRUE(doc.Save(path));
    EXPECT_EQ(ReadAllText(path), "\xEF\xBB\xBF[a]\nk = 2\n");
    doc.SetValue(L"a", L"k", L"3", false);
    ASSERT_TRUE(doc.Save(path));
    EXPECT_EQ(ReadAllText(path), "\xEF\xBB\xBF[a]\n; k = 3\n");
    // Only the target remains in the folder, so repeated saves leave no ".tmp" file behind.
    EXPECT_EQ(dir.List().size(), 1u);
}

TEST(IniDocument, FailedSavesLeaveTheOldFileWhole)
{
    TempDir dir;
    // The document is built from text, so Save is called with an explicit path each time.
    const std::string old = "[a]\r\nk = old\r\n";
    IniDocument doc = FromText("[a]\r\nk = new\r\n");

    // No folder: nothing is left behind.
    std::wstring nowhere = dir.File(L"missing\\Zentrove.ini");
    EXPECT_FALSE(doc.Save(nowhere));
    EXPECT_FALSE(zvtest::PathExists(dir.File(L"missing")));

    // A read-only target is not replaced and the temporary file goes away.
    std::wstring readOnly = dir.Write(L"ro.ini", old);
    // The read-only check: the old content must survive the refused replace and the ".tmp" file
    // must be gone.
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(doc.Save(readOnly));
    EXPECT_EQ(ReadAllText(readOnly), old);
    EXPECT_FALSE(zvtest::PathExists(readOnly + L".tmp"));
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);

    // A target held open without delete sharing cannot be replaced either.
    std::wstring locked = dir.Write(L"locked.ini", old);
    // The handle shares only reading, so the file cannot be deleted or renamed over while it is
    // open.
    HANDLE h = CreateFileW(locked.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(doc.Save(locked));
    CloseHandle(h);
    EXPECT_EQ(ReadAllText(locked), old);
    EXPECT_FALSE(zvtest::PathExists(locked + L".tmp"));

    // A ".tmp" that cannot be created stops the save before anything is touched.
    std::wstring blocked = dir.Write(L"blocked.ini", old);
    // A directory already occupies the ".tmp" path, so no temporary file can be created.
    dir.MakeDir(L"blocked.ini.tmp");
    EXPECT_FALSE(doc.Save(blocked));
    EXPECT_EQ(ReadAllText(blocked), old);
}

} // namespace
