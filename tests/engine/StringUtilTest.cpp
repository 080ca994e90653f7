/*
 * Checks the zv string, path and file helpers with inline cases and row tables that carry a name
 * for failure messages. File tests write real files into a TempDir. MakeTempPath also uses
 * TempEnvRedirect so the temp folder is a known place whose contents can be listed.
 */
#include "engine/StringUtil.h"

#include "support/TempDir.h"
#include "support/TempEnvRedirect.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using Strings = std::vector<std::wstring>;

TEST(Trim, RemovesOnlyAsciiBlanksAndControlWhitespace)
{
    // The rows show that only ASCII space, tab, CR, LF, VT and FF are stripped, while U+3000 and
    // U+00A0 survive at either end.
    struct Row { const char* name; std::wstring in; std::wstring out; };
    const Row rows[] = {
        {"tabs and CR LF only", L"\t\r\n\t", L""},
        {"both ends", L" \x0B\x0C a b \r\n", L"a b"},
        {"ideographic space kept", L"\x3000x ", L"\x3000x"},
        {"no-break space kept", L"\x00A0x\x00A0", L"\x00A0x\x00A0"},
        {"empty", L"", L""},
    };
    for (const Row& row : rows) EXPECT_EQ(zv::Trim(row.in), row.out) << row.name;
}

TEST(ToLower, FoldsEachUtf16UnitOnItsOwn)
{
    EXPECT_EQ(zv::ToLower(L"PSD.Jpg HANDLER:FFmpeg"), L"psd.jpg handler:ffmpeg");
    // Each UTF-16 unit is folded alone, so the surrogate pair and the katakana come back
    // unchanged.
    EXPECT_EQ(zv::ToLower(L"\x30AD\xD83D\xDE00"), L"\x30AD\xD83D\xDE00");
}

TEST(Split, DropsEmptyPiecesWithAndWithoutTrimming)
{
    const std::wstring text = L", a, , b ,";
    EXPECT_EQ(zv::Split(text, L',', true), (Strings{L"a", L"b"}));
    // Pieces are "", " a", " ", " b ", "". Without trimming only the two empty ones go, and
    // trimming also turns " " into an empty piece that is dropped.
    EXPECT_EQ(zv::Split(text, L',', false), (Strings{L" a", L" ", L" b "}));
    EXPECT_EQ(zv::Split(L"", L',', true), Strings{});
    EXPECT_EQ(zv::Split(L"one", L',', true), Strings{L"one"});
}

TEST(ReplaceAll, GoesOnBehindTheInsertedText)
{
    // The search resumes after each insertion, so replacing "a" with "aa" ends after three
    // matches. An empty search string changes nothing.
    EXPECT_EQ(zv::ReplaceAll(L"aaa", L"a", L"aa"), L"aaaaaa");
    EXPECT_EQ(zv::ReplaceAll(L"{IN} {IN}", L"{IN}", L"x"), L"x x");
    EXPECT_EQ(zv::ReplaceAll(L"abc", L"", L"x"), L"abc");
}

TEST(EqualsNoCase, NeedsTheSameLengthAndIgnoresCase)
{
    EXPECT_TRUE(zv::EqualsNoCase(L"Exec", L"EXEC"));
    // Case folding reaches beyond ASCII: U+00E4 matches U+00C4.
    EXPECT_TRUE(zv::EqualsNoCase(L"\x00E4", L"\x00C4"));
    EXPECT_TRUE(zv::EqualsNoCase(L"", L""));
    EXPECT_FALSE(zv::EqualsNoCase(L"exec", L"exe"));
    EXPECT_FALSE(zv::EqualsNoCase(L"exec", L"exed"));
}

TEST(Utf8, RoundTripsJapaneseAndReplacesInvalidBytes)
{
    const std::wstring japanese = L"\x30AD\x30FC\x30D5\x30EC\x30FC\x30E0";  // キーフレーム
    const std::string utf8 = "\xE3\x82\xAD\xE3\x83\xBC\xE3\x83\x95\xE3\x83\xAC\xE3\x83\xBC\xE3\x83\xA0";
    EXPECT_EQ(zv::WideToUtf8(japanese), utf8);
    EXPECT_EQ(zv::Utf8ToWide(utf8), japanese);
    // An invalid byte becomes U+FFFD and the bytes around it are kept.
    EXPECT_EQ(zv::Utf8ToWide("a\xFF" "b"), L"a\xFFFD" L"b");
    EXPECT_EQ(zv::Utf8ToWide(""), L"");
    EXPECT_EQ(zv::WideToUtf8(L""), "");
}

TEST(ExpandEnv, ExpandsKnownVariablesAndKeepsUnknownOnes)
{
    SetEnvironmentVariableW(L"ZV_TEST_FOLDER", L"C:\\data");
    EXPECT_EQ(zv::ExpandEnv(L"%ZV_TEST_FOLDER%\\x.log"), L"C:\\data\\x.log");
    // An unset variable stays in the text as written.
    EXPECT_EQ(zv::ExpandEnv(L"%ZV_TEST_NOT_SET%\\x"), L"%ZV_TEST_NOT_SET%\\x");
    EXPECT_EQ(zv::ExpandEnv(L"plain"), L"plain");
    EXPECT_EQ(zv::ExpandEnv(L""), L"");
    SetEnvironmentVariableW(L"ZV_TEST_FOLDER", nullptr);
}

TEST(ExtensionLower, TakesTheLastDotOfTheFileName)
{
    struct Row { std::wstring path; std::wstring ext; };
    // A dot in a folder name is ignored with either separator, only the last dot counts, and a
    // trailing dot gives ".".
    const Row rows[] = {
        {L"C:\\x\\Photo.PSD", L".psd"},
        {L"C:\\my.dir\\file", L""},
        {L"C:/my.dir/file", L""},
        {L"a.tar.gz", L".gz"},
        {L"name.", L"."},
        {L"noext", L""},
    };
    for (const Row& row : rows) EXPECT_EQ(zv::ExtensionLower(row.path), row.ext) << row.path;
}

TEST(JoinPath, AddsOneBackslashOnlyWhenNeeded)
{
    EXPECT_EQ(zv::JoinPath(L"C:\\dir\\", L"a.ini"), L"C:\\dir\\a.ini");
    EXPECT_EQ(zv::JoinPath(L"C:\\dir", L"a.ini"), L"C:\\dir\\a.ini");
    EXPECT_EQ(zv::JoinPath(L"C:/dir/", L"a.ini"), L"C:/dir/a.ini");
    EXPECT_EQ(zv::JoinPath(L"", L"a.ini"), L"a.ini");
    EXPECT_EQ(zv::JoinPath(L"C:\\dir", L""), L"C:\\dir");
    // Separators are not merged, so a leading backslash on the name doubles it.
    EXPECT_EQ(zv::JoinPath(L"C:\\dir", L"\\a.ini"), L"C:\\dir\\\\a.ini");
}

TEST(FileHelpers, TellFilesFromFoldersAndReadSizes)
{
    zvtest::TempDir dir;
    std::wstring file = dir.Write(L"f.bin", std::string(100, 'x'));
    EXPECT_TRUE(zv::FileExists(file));
    EXPECT_EQ(zv::FileSize(file), 100u);
    // A folder is not a file, and FileSize of a missing file is 0.
    EXPECT_FALSE(zv::FileExists(dir.Path()));
    EXPECT_FALSE(zv::FileExists(dir.File(L"missing")));
    EXPECT_FALSE(zv::FileExists(L""));
    EXPECT_EQ(zv::FileSize(dir.File(L"missing")), 0u);
}

TEST(MakeTempPath, NamesAUniqueGuidFileInTheTempFolderWithoutCreatingIt)
{
    zvtest::TempDir dir;
    // Temp paths now point into dir, so the prefix check and the empty listing below can work.
    zvtest::TempEnvRedirect redirect(dir.Path());
    std::wstring a = zv::MakeTempPath(L"zentrove", L".png");
    std::wstring b = zv::MakeTempPath(L"zentrove", L".png");
    EXPECT_NE(a, b);
    ASSERT_EQ(a.compare(0, dir.Path().size(), dir.Path()), 0) << zv::WideToUtf8(a);
    std::string name = zv::WideToUtf8(a.substr(dir.Path().size() + 1));
    // The name is the prefix, an underscore, 32 uppercase hex digits and the extension.
    EXPECT_TRUE(std::regex_match(name, std::regex("zentrove_[0-9A-F]{32}\\.png"))) << name;
    EXPECT_TRUE(dir.List().empty());

    // The name is cut at 159 characters, whatever the prefix.
    std::wstring longName = zv::MakeTempPath(std::wstring(300, L'p'), L".png");
    // The name part is 159 characters however long the prefix was, so a 300-character prefix is
    // cut.
    EXPECT_EQ(longName.size(), dir.Path().size() + 1 + 159);
}

TEST(ReadFileBytes, ReadsUpToTheCapAndRefusesEmptyOrMissingFiles)
{
    zvtest::TempDir dir;
    std::string content;
    for (int i = 0; i < 100; ++i) content.push_back(static_cast<char>(i));
    std::wstring file = dir.Write(L"f.bin", content);
    std::wstring empty = dir.Write(L"empty.bin", std::string());

    // The vector starts filled to show it is replaced. A cap of 0 means no limit, and a cap beyond
    // the size reads the whole file.
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_TRUE(zv::ReadFileBytes(file, bytes, 10));
    EXPECT_EQ(bytes, std::vector<uint8_t>(content.begin(), content.begin() + 10));
    EXPECT_TRUE(zv::ReadFileBytes(file, bytes, 0));
    EXPECT_EQ(bytes.size(), 100u);
    EXPECT_TRUE(zv::ReadFileBytes(file, bytes, 1000));
    EXPECT_EQ(bytes.size(), 100u);
    // An empty file counts as failure and leaves the vector cleared.
    EXPECT_FALSE(zv::ReadFileBytes(empty, bytes, 0));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(zv::ReadFileBytes(dir.File(L"missing"), bytes, 0));
    EXPECT_FALSE(zv::ReadFileBytes(dir.Path(), bytes, 0));
}

TEST(ReadFileRange, SucceedsOnlyWhenEveryByteWasRead)
{
    zvtest::TempDir dir;
    std::string content;
    for (int i = 0; i < 100; ++i) content.push_back(static_cast<char>(i));
    std::wstring file = dir.Write(L"f.bin", content);

    struct Row { const char* name; uint64_t offset; uint64_t length; bool ok; size_t got; };
    // A partial read returns false but keeps the bytes it got, so crossing the end yields 5. An
    // offset near the 64-bit maximum reads nothing.
    const Row rows[] = {
        {"inside", 90, 10, true, 10},
        {"crossing the end", 95, 10, false, 5},
        {"at the end", 100, 1, false, 0},
        {"past the end", 1000, 4, false, 0},
        {"zero length", 0, 0, false, 0},
        {"huge length", 0, 1ull << 62, false, 100},
        {"offset beyond any file", ~0ull - 3, 4, false, 0},
    };
    for (const Row& row : rows) {
        // The one-byte starting value shows the output is replaced even on failure.
        std::vector<uint8_t> bytes{9};
        EXPECT_EQ(zv::ReadFileRange(file, row.offset, row.length, bytes), row.ok) << row.name;
        EXPECT_EQ(bytes.size(), row.got) << row.name;
        if (row.got && row.offset < 100) {
            // Byte i of the content equals i, so the first byte read must equal the offset.
            EXPECT_EQ(bytes[0], static_cast<uint8_t>(row.offset)) << row.name;
        }
    }
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(zv::ReadFileRange(dir.File(L"missing"), 0, 1, bytes));
}

TEST(ReadFileBytes, ReadsAFileThatAWriterHoldsOpenAndLetsItBeDeleted)
{
    zvtest::TempDir dir;
    std::wstring file = dir.Write(L"busy.bin", std::string(10, 'b'));
    // The writer shares read, write and delete access, so the read must open the file with share
    // modes that fit alongside it.
    HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(zv::ReadFileBytes(file, bytes, 0));
    EXPECT_EQ(bytes.size(), 10u);
    CloseHandle(writer);
    // No handle is kept after the read.
    EXPECT_TRUE(DeleteFileW(file.c_str()));
}

} // namespace
