/*
 * Checks the three steps that bring a user's INI up to the shipped one: AppendMissingSections
 * copies whole sections the user lacks, UpgradeIniDefaults moves values still at an old default
 * and adds new entries, and UpdateIniComments rewrites known comment lines. The helpers write the
 * input bytes into a TempDir, run one step, and return its count with the bytes read back, so BOMs
 * and line ends are compared exactly. The golden test runs the steps in installer order and then
 * again, to show that a second run changes nothing. Other tests pin the tables, version comparison
 * and header parsing.
 */
#include "settings/IniUpgrade.h"

#include "settings/IniDocument.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

namespace {

using zvtest::ReadAllText;
using zvtest::TempDir;

// ZV_INI_GOLDEN_DIR is a macro holding the folder of the golden INI files; the name is joined to
// it with a forward slash.
std::wstring Golden(const wchar_t* name)
{
    return std::wstring(ZV_INI_GOLDEN_DIR) + L"/" + name;
}

// The user's file after one operation, with the count it returned.
struct Outcome {
    int32_t count;
    std::string text;
};

// The file is read back here while the TempDir still exists. names defaults to MergedSections, the
// same list the golden test passes.
Outcome Append(const std::string& user, const std::string& shipped,
               const std::vector<std::wstring>& names = MergedSections)
{
    TempDir dir;
    std::wstring userPath = dir.Write(L"user.ini", user);
    std::wstring shippedPath = dir.Write(L"shipped.ini", shipped);
    int32_t count = AppendMissingSections(userPath, shippedPath, names);
    return {count, ReadAllText(userPath)};
}

// previous is the version being upgraded from. An empty shipped string gives an empty shipped
// file, which these tests use where only the user's own lines should change.
Outcome Upgrade(const std::string& user, const std::string& shipped, const wchar_t* previous)
{
    TempDir dir;
    std::wstring userPath = dir.Write(L"user.ini", user);
    std::wstring shippedPath = dir.Write(L"shipped.ini", shipped);
    int32_t count = UpgradeIniDefaults(userPath, shippedPath, previous);
    return {count, ReadAllText(userPath)};
}

// UpdateIniComments takes only the user's file, so no shipped copy is written.
Outcome Comments(const std::string& user)
{
    TempDir dir;
    std::wstring path = dir.Write(L"user.ini", user);
    int32_t count = UpdateIniComments(path);
    return {count, ReadAllText(path)};
}

TEST(IniUpgrade, TablesHoldTheirExactRows)
{
    // The vector must hold exactly these four names in this order.
    EXPECT_EQ(MergedSections,
              (std::vector<std::wstring>{L"catalog", L"handler:magick", L"handler:decoder",
                                         L"handler:svg"}));
    // The transport-stream extensions stand twice, the older default first.
    EXPECT_STREQ(ChainUpgrades[17].extension, L".ts");
    // Indexes are fixed, so inserting or moving a row in ChainUpgrades shows up here.
    EXPECT_STREQ(ChainUpgrades[17].oldChain, L"ffmpeg, video-mf");
    EXPECT_STREQ(ChainUpgrades[21].extension, L".ts");
    EXPECT_STREQ(ChainUpgrades[21].oldChain, L"decoder, ffmpeg, video-mf");
    EXPECT_STREQ(ChainUpgrades[50].newChain, L"svg, magick");
    EXPECT_STREQ(Pre130Extensions[43], L".svgz");
    // A CommentUpdates row may have no new line at all; the ShippedIni tests skip such rows when
    // looking for new wording.
    EXPECT_EQ(CommentUpdates[6].newLine, nullptr);
    // Whole lines must match: the runs of "-" count.
    auto count = [](const wchar_t* line) {
        std::wstring text(line);
        return std::count(text.begin(), text.end(), L'-');
    };
    // The dash counts of the old and new wording of rows 1 and 3 are pinned. A line that differs
    // by a single dash would never match a user's line.
    EXPECT_EQ(count(CommentUpdates[1].oldLine), 46);
    EXPECT_EQ(count(CommentUpdates[1].newLine), 58);
    EXPECT_EQ(count(CommentUpdates[3].oldLine), 49);
    EXPECT_EQ(count(CommentUpdates[3].newLine), 53);
}

TEST(IniUpgrade, VersionComparison)
{
    struct Row { const wchar_t* version; bool older; };
    // Missing parts count as 0, and parts are compared as numbers, one by one. So "1.3" equals
    // "1.3.0", and "1.10" is past it because 10 > 3. "1.2.99" is older because 2 < 3 decides
    // before 99 is read. An empty version is older. "1.3-beta" compares as 1.3 and is not older.
    const Row rows[] = {
        {L"", true},       {L"1.2.9", true},   {L"1.2.99", true}, {L"0.9", true},
        {L"1.3", false},   {L"1.3.0", false},  {L"1.3.0.0", false}, {L"1.3.1", false},
        {L"1.10", false},  {L"2", false},      {L"1.3.0.1", false},
        {L"v1.3.0", true}, // nothing past "v" is read: every number is 0
        {L"1.3-beta", false},
        {L"1.2-x.9", true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsOlderVersion(row.version, L"1.3.0"), row.older) << row.version;
}

TEST(IniUpgrade, HeaderNamesAndCompareForm)
{
    // Blanks around and inside the brackets are trimmed, the name is lower-cased, and text after
    // ']' is ignored.
    EXPECT_EQ(ParseHeaderName(L"  [ Handler:Magick ] x"), L"handler:magick");
    // An empty or blank name, a missing ']' and a header behind ';' all give the empty string.
    EXPECT_EQ(ParseHeaderName(L"[]"), L"");
    EXPECT_EQ(ParseHeaderName(L"[ ]"), L"");
    EXPECT_EQ(ParseHeaderName(L"[abc"), L"");
    EXPECT_EQ(ParseHeaderName(L"; [catalog]"), L"");
    // Blanks and tabs around each comma-separated item are dropped and the text is lower-cased, so
    // chains that differ only in spacing or case compare equal.
    EXPECT_EQ(NormalizeForCompare(L" Video-MF ,\tFFmpeg "), L"video-mf,ffmpeg");
}

// An old user file, upgraded as the installer does from version 1.2.9, gives the golden file.
TEST(IniUpgrade, OldUserFileUpgradesToGolden)
{
    TempDir dir;
    std::wstring user = dir.Write(L"Zentrove.ini", ReadAllText(Golden(L"old-user.ini")));
    std::wstring shipped = Golden(L"shipped.ini");
    // Counts from the golden files: 2 sections appended, 16 values moved from the 1.2.9 defaults,
    // 8 comment lines changed.
    EXPECT_EQ(AppendMissingSections(user, shipped, MergedSections), 2);
    EXPECT_EQ(UpgradeIniDefaults(user, shipped, L"1.2.9"), 16);
    EXPECT_EQ(UpdateIniComments(user), 8);
    EXPECT_EQ(ReadAllText(user), ReadAllText(Golden(L"upgraded.ini")));
    // Only the user's file is in the folder afterwards, so no temporary or backup file is left
    // beside it.
    EXPECT_EQ(dir.List().size(), 1u);

    // A second run finds nothing more to do.
    EXPECT_EQ(AppendMissingSections(user, shipped, MergedSections), 0);
    // The upgraded file holds no missing sections, old defaults or old comment lines any more, so
    // each count is 0.
    EXPECT_EQ(UpgradeIniDefaults(user, shipped, L"1.2.9"), 0);
    EXPECT_EQ(UpdateIniComments(user), 0);
}

TEST(AppendMissingSections, PresentSectionsLeaveTheFileUntouched)
{
    // The BOM, mixed case, blanks around a header and a last line with no line end still let all
    // four MergedSections be found.
    const std::string user = "\xEF\xBB\xBF[Catalog]\n[handler:magick]\n [handler:decoder] \n"
                             "[HANDLER:SVG]";
    Outcome out = Append(user, "[catalog]\na = b\n");
    EXPECT_EQ(out.count, 0);
    // With nothing to add the file is not rewritten: the BOM and the missing final line end stay.
    EXPECT_EQ(out.text, user);

    // Either file missing: nothing happens.
    TempDir dir;
    std::wstring path = dir.Write(L"user.ini", "[general]\n");
    // A missing shipped file or a missing user file returns 0 and leaves the other file as it was.
    EXPECT_EQ(AppendMissingSections(path, dir.File(L"none.ini"), MergedSections), 0);
    EXPECT_EQ(AppendMissingSections(dir.File(L"none.ini"), path, MergedSections), 0);
    EXPECT_EQ(ReadAllText(path), "[general]\n");
}

TEST(AppendMissingSections, PlacesBlocksAsText)
{
    const std::string shipped =
        "; top\n"
        "[general]\n"
        "a = 1\n"
        "\n"
        "; about the catalog\n"
        "; second line\n"
        "[catalog]\n"
        ".x = X | Y | wic\n"
        "\n"
        "; about magick\n"
        "[handler:magick]\n"
        "Exe = magick\n"
        "\n"
        "\n";
    struct Row { const char* name; std::string user; std::vector<std::wstring> names; int count; std::string out; };
    // Each appended block is preceded by two empty CR LF lines. It starts with the comment lines
    // right above its header and runs to the next header, so the comment over the following
    // section is copied too. Names match case-insensitively ("Catalog"). A name absent from the
    // shipped file ("handler:none") adds nothing and is not counted. A user line with no line end
    // gets CR LF first, and blank lines at the end of the shipped file are dropped.
    const Row rows[] = {
        {"a commented header does not count; the block ends with the comment above the next header",
         "[general]\r\n; [catalog]\r\n", {L"catalog"}, 1,
         "[general]\r\n; [catalog]\r\n\r\n\r\n; about the catalog\r\n; second line\r\n"
         "[catalog]\r\n.x = X | Y | wic\r\n\r\n; about magick\r\n"},
        {"both sections: the comment above magick stands twice; trailing blanks dropped",
         "[general]", {L"Catalog", L"handler:magick"}, 2,
         "[general]\r\n\r\n\r\n; about the catalog\r\n; second line\r\n[catalog]\r\n"
         ".x = X | Y | wic\r\n\r\n; about magick\r\n\r\n\r\n; about magick\r\n"
         "[handler:magick]\r\nExe = magick\r\n"},
        {"LF ends stay, the appended lines end in CR LF; a BOM is dropped",
         "\xEF\xBB\xBF[general]\na = 1\n", {L"handler:magick", L"handler:none"}, 1,
         "[general]\na = 1\n\r\n\r\n; about magick\r\n[handler:magick]\r\nExe = magick\r\n"},
        {"the comments above the next header belong to the block", "[catalog]\n", {L"general"}, 1,
         "[catalog]\n\r\n\r\n; top\r\n[general]\r\na = 1\r\n\r\n; about the catalog\r\n"
         "; second line\r\n"},
    };
    for (const Row& row : rows) {
        Outcome out = Append(row.user, shipped, row.names);
        EXPECT_EQ(out.count, row.count) << row.name;
        EXPECT_EQ(out.text, row.out) << row.name;
    }
    // A header in the first line has no block above it.
    Outcome out = Append("[general]\n", "[catalog]\n.x = 1\n", {L"catalog"});
    // The two empty CR LF lines still come first, and the user's own LF line end is kept.
    EXPECT_EQ(out.text, "[general]\n\r\n\r\n[catalog]\r\n.x = 1\r\n");
}

TEST(AppendMissingSections, FilesThatAreNotUtf8AreLeftAlone)
{
    // UTF-16 and ANSI files are read by the settings window; a text-level rewrite as UTF-8
    // would damage them.
    const std::string utf16("\xFF\xFE[\0g\0]\0\n\0", 10);
    // A file starting with the UTF-16 little-endian BOM comes back byte for byte.
    EXPECT_EQ(Append(utf16, "[catalog]\n").text, utf16);
    // A lone 0xE9 byte is not valid UTF-8, so nothing is appended and 0 is returned.
    EXPECT_EQ(Append("[caf\xE9]\n", "[catalog]\n").count, 0);
    // UpdateIniComments skips a UTF-16 file in the same way.
    EXPECT_EQ(Comments(std::string("\xFF\xFE;\0", 4) ).count, 0);
}

TEST(IniUpgrade, FilesLongerThanTheReadLimitAreLeftWhole)
{
    // Working on the first 8 MiB and writing them back would cut the rest of the user's file.
    auto padded = [](const std::string& head, uint64_t size) {
        // Pads head with ';' to exactly size bytes; size must be at least head.size().
        return head + std::string(static_cast<size_t>(size) - head.size(), ';');
    };
    const std::string comment = ";  ImageMagick 用のハンドラ。\r\n";
    // One byte over kMaxIniBytes: the first line would match a comment row, yet nothing changes.
    const std::string tooLong = padded(comment, kMaxIniBytes + 1);
    Outcome comments = Comments(tooLong);
    EXPECT_EQ(comments.count, 0);
    EXPECT_TRUE(comments.text == tooLong);
    // At exactly kMaxIniBytes the file is still processed and the line replaced, so the limit is
    // inclusive.
    EXPECT_EQ(Comments(padded(comment, kMaxIniBytes)).count, 1);

    const std::string general = padded("[general]\r\n", kMaxIniBytes + 1);
    // AppendMissingSections refuses a file over the limit in the same way.
    Outcome append = Append(general, "[catalog]\n.x = 1\n", {L"catalog"});
    EXPECT_EQ(append.count, 0);
    EXPECT_TRUE(append.text == general);
}

TEST(UpgradeIniDefaults, ChainsMoveOnlyFromTheOldDefault)
{
    const std::string user =
        "[extensions]\n"
        ".mp4 = Video-MF,FFmpeg\n"
        ".m4v = ffmpeg, video-mf\n"
        "; .flv = ffmpeg\n"
        ".ts = ffmpeg, video-mf\n"
        "mov = video-mf, ffmpeg\n"
        ".svg = magick ; via ImageMagick\n";
    // The chains move even though 1.3.1 is not older than 1.3.0.
    Outcome out = Upgrade(user, "", L"1.3.1");
    EXPECT_EQ(out.count, 4);
    // Traced: .mp4 matches after normalizing and gets the new chain in canonical spacing. .m4v is
    // left as it stands. The commented .flv is upgraded and stays commented. "mov" has no dot and
    // is untouched. The comment after .svg's value is kept. That makes 4 changes.
    EXPECT_EQ(out.text,
              "[extensions]\n"
              ".mp4 = decoder, video-mf, ffmpeg\n"
              ".m4v = ffmpeg, video-mf\n"
              "; .flv = decoder, ffmpeg\n"
              ".ts = decoder, video-mf, ffmpeg\n"
              "mov = video-mf, ffmpeg\n"
              ".svg = svg, magick ; via ImageMagick\n");
}

TEST(UpgradeIniDefaults, CatalogChainsAndCategories)
{
    const std::string user =
        "[catalog]\n"
        ".mp4=MP4|動画（要 ffmpeg）|video-mf,ffmpeg\n"
        ".flv = FLV || ffmpeg\n"
        "; .tga = Targa | 画像（要 ImageMagick） | magick\n"
        ".xcf = GIMP | 画像（要 ImageMagick） | magick, wic\n"
        ".heic = HEIC | 画像 | wic | extra\n";
    Outcome out = Upgrade(user, "", L"1.3.1");
    // .mp4: chain and category; .tga: chain and category, still switched off; .xcf: category.
    EXPECT_EQ(out.count, 5);
    // The count is of changes, not lines: .mp4 chain and category (2), .tga both (2) and .xcf
    // category only (1) make 5. Rewritten lines get " | " separators, while .flv with an empty
    // category and .heic with a fourth field stay as written.
    EXPECT_EQ(out.text,
              "[catalog]\n"
              ".mp4 = MP4 | 動画 | decoder, video-mf, ffmpeg\n"
              ".flv = FLV || ffmpeg\n"
              "; .tga = Targa | 画像（編集ソフト・CG） | decoder, magick\n"
              ".xcf = GIMP | 画像（編集ソフト・CG） | magick, wic\n"
              ".heic = HEIC | 画像 | wic | extra\n");
}

TEST(UpgradeIniDefaults, NewCatalogEntriesAndPre130Extensions)
{
    const std::string shipped =
        "[extensions]\n.heic = decoder, wic\n.heif = decoder, wic\n; .hif = decoder, wic\n"
        ".jpg = wic\n"
        "[catalog]\n.heic = HEIC | 画像 | decoder, wic\n.avif = AVIF | 画像 | decoder, wic\n"
        "; .old = x | y | z\n";
    const std::string user =
        "[extensions]\n; .heif = decoder, wic\n.jpg = wic\n\n[catalog]\n.avif = mine\n; tail comment\n";
    struct Row { const wchar_t* previous; int count; std::string out; };
    // With a previous version older than 1.3.0, including an empty one, .heic is added to both
    // [extensions] and [catalog]. From 1.3.0 on, only the catalog entry is added. .heif stays off
    // because the user has it commented, the shipped commented .hif is not added, and .avif keeps
    // the user's value. New lines go after the section's last key line, before the blank line or
    // trailing comment.
    const Row rows[] = {
        {L"1.2.9", 2,
         "[extensions]\n; .heif = decoder, wic\n.jpg = wic\n.heic = decoder, wic\n\n"
         "[catalog]\n.avif = mine\n.heic = HEIC | 画像 | decoder, wic\n; tail comment\n"},
        {L"", 2,
         "[extensions]\n; .heif = decoder, wic\n.jpg = wic\n.heic = decoder, wic\n\n"
         "[catalog]\n.avif = mine\n.heic = HEIC | 画像 | decoder, wic\n; tail comment\n"},
        {L"1.3.0", 1,
         "[extensions]\n; .heif = decoder, wic\n.jpg = wic\n\n"
         "[catalog]\n.avif = mine\n.heic = HEIC | 画像 | decoder, wic\n; tail comment\n"},
    };
    for (const Row& row : rows) {
        Outcome out = Upgrade(user, shipped, row.previous);
        EXPECT_EQ(out.count, row.count) << row.previous;
        EXPECT_EQ(out.text, row.out) << row.previous;
    }
    // A shipped file that cannot be read only skips these steps.
    Outcome out = Upgrade(user, "", L"");
    // Neither new entries nor chain changes apply here, so the count is 0 and the file is
    // unchanged.
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(out.text, user);
}

TEST(UpgradeIniDefaults, ObsoleteDecoderExecDefinition)
{
    const std::string exec =
        "[handler:decoder]\n; note\nType = EXEC\nInput = file\nArgs = x\nTimeoutMs = 1\n"
        "OutputExt = .png\n[handler:other]\nType = exec\n";
    Outcome out = Upgrade(exec, "", L"1.3.1");
    EXPECT_EQ(out.count, 1);
    // Type, Input, Args and OutputExt go, while the comment and TimeoutMs stay, counted as one
    // change. Type matches case-insensitively ("EXEC"). An exec definition in another handler
    // section is kept.
    EXPECT_EQ(out.text, "[handler:decoder]\n; note\nTimeoutMs = 1\n[handler:other]\nType = exec\n");

    const std::string commented = "[handler:decoder]\n;Type = exec\n;Input = file\n";
    // Commented-out definition lines under the decoder header are removed as well.
    EXPECT_EQ(Upgrade(commented, "", L"1.3.1").text, "[handler:decoder]\n");

    const std::string other = "[handler:decoder]\nType = reader\nInput = file\n";
    // A Type other than exec leaves the section alone.
    out = Upgrade(other, "", L"1.3.1");
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(out.text, other);
}

TEST(UpdateIniComments, ReplacesWholeLinesOnly)
{
    struct Row { const char* name; std::string in; int count; std::string out; };
    // A trailing blank makes the line differ, so it does not match. A file with mixed line ends is
    // written with CR LF throughout and keeps its BOM: one line is reworded and the install-hint
    // line removed, 2 in all. A file with only LF ends stays LF.
    const Row rows[] = {
        {"a trailing blank is another line", ";  ImageMagick 用のハンドラ。 \r\n", 0,
         ";  ImageMagick 用のハンドラ。 \r\n"},
        {"mixed line ends become CR LF, the BOM stays, the install hint goes",
         "\xEF\xBB\xBF;  ImageMagick 用のハンドラ。\n;    winget install ImageMagick.ImageMagick\r\n"
         "x\n",
         2, "\xEF\xBB\xBF;  ImageMagick 用のハンドラ（任意）。\r\nx\r\n"},
        {"LF files stay LF", "a\n; ---- 画像（Windows 標準コーデック）"
                             "------------------------------------------\n",
         1, "a\n; ---- 画像（写真・Web）------------------------------------------------------\n"},
    };
    for (const Row& row : rows) {
        Outcome out = Comments(row.in);
        EXPECT_EQ(out.count, row.count) << row.name;
        EXPECT_EQ(out.text, row.out) << row.name;
    }
}

} // namespace
