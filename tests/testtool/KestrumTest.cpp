// Runs of the test tool as a user makes them: exit codes, report lines and the saved PNG.
#include "KestrumRunner.h"

#include "engine/StringUtil.h"
#include "support/ScopedConfig.h"
#include "support/TempDir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zvtest;

namespace {

// Quotes a path so that spaces in it survive the command line.
std::wstring Q(const std::wstring& path) { return L"\"" + path + L"\""; }
// Captured output is UTF-8, so expected paths are converted to UTF-8 before they are compared.
std::string U(const std::wstring& text) { return zv::WideToUtf8(text); }

// The sample lives two folders above ZV_TEST_DATA_DIR.
const std::wstring kSample = std::wstring(ZV_TEST_DATA_DIR) + L"/../../samples/sample.png";

// Width and height from a PNG file's header; 0 x 0 when it is no PNG.
std::pair<uint32_t, uint32_t> PngSize(const std::wstring& path)
{
    // Layout read here: an 8-byte signature, a 4-byte chunk length, "IHDR" at offset 12, then
    // big-endian width at 16 and height at 20. A file needs at least 24 bytes.
    const std::vector<uint8_t> b = ReadAllBytes(path);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 24 || memcmp(b.data(), kSignature, 8) != 0 || memcmp(&b[12], "IHDR", 4) != 0) return {0, 0};
    // Big-endian assembly: bytes 00 00 01 00 give 256.
    auto be32 = [&b](size_t i) { return (uint32_t(b[i]) << 24) | (uint32_t(b[i + 1]) << 16) | (uint32_t(b[i + 2]) << 8) | b[i + 3]; };
    return {be32(16), be32(20)};
}

// One run of the table: the arguments, the exit code, lines that must and must not appear, and
// the PNG the run names with whether it must exist afterwards.
struct RunCase {
    const char* name;
    std::wstring args;
    int exitCode;
    std::vector<std::string> lines;
    // Patterns that no output line may match. "結果*" here shows that a case stopped before any
    // thumbnail attempt.
    std::vector<std::string> absent = {};
    // Empty means no file check. Otherwise Check deletes this file before the run and then tests
    // whether it exists.
    std::wstring png = L"";
    bool pngExists = false;
};

// A copy of Kestrum.exe in a folder of its own, with its own Zentrove.ini and input files.
class KestrumTest : public ::testing::Test {
protected:
    // Builds two copies of the tool that share one extension table and differ only in their time
    // budget. The table maps .png and .tif to wic, maps .nohandler to the id nosuch, and has one
    // signature at offset 0 that maps to png. Both copies are made once for the whole suite and
    // reused by every test.
    static void SetUpTestSuite()
    {
        const std::string extensions = "[extensions]\r\n.png = wic\r\n.tif = wic\r\n.nohandler = nosuch\r\n"
                                       "[signatures]\r\n0:89504E470D0A1A0A = png\r\n";
        dir_ = new TempDir();
        exe_ = dir_->File(L"Kestrum.exe");
        CopyFileW(BuiltKestrumPath().c_str(), exe_.c_str(), FALSE);
        // 120000 ms is the longest budget the configuration allows (120 s), which is below the 180
        // s that RunKestrum waits.
        dir_->Write(L"Zentrove.ini", "[general]\r\nTimeoutMs = 120000\r\n" + extensions);
        // The shortest time budget, so that a slowed stream runs out of time before any handler.
        shortDir_ = new TempDir();
        shortExe_ = shortDir_->File(L"Kestrum.exe");
        CopyFileW(BuiltKestrumPath().c_str(), shortExe_.c_str(), FALSE);
        shortDir_->Write(L"Zentrove.ini", "[general]\r\nTimeoutMs = 1000\r\n" + extensions);
        const std::vector<uint8_t> sample = ReadAllBytes(kSample);
        picture_ = dir_->Write(L"picture.png", sample);
        // These are the same PNG bytes under a .tif name. File mode trusts the extension, while a
        // nameless stream goes by the content.
        disguised_ = dir_->Write(L"disguised.tif", sample);
        // .xyz is absent from the table, so this file has no chain unless a handler is chosen with
        // --handler.
        unassigned_ = dir_->Write(L"picture.xyz", sample);
        nohandler_ = dir_->Write(L"picture.nohandler", sample);
        // 100 'x' bytes match no signature, which gives the "(判定できず)" case.
        mystery_ = dir_->Write(L"mystery.bin", std::string(100, 'x'));
        opaque_ = dir_->Write(L"opaque.tif", ReadAllBytes(std::wstring(ZV_TEST_DATA_DIR) + L"/images/orient4.tif"));
        // Only the name is built; no file is ever written there.
        missing_ = dir_->File(L"nothing-here.png");
    }
    static void TearDownTestSuite()
    {
        // Deleting each TempDir removes its folder with everything inside.
        delete dir_;
        dir_ = nullptr;
        delete shortDir_;
        shortDir_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(PathExists(BuiltKestrumPath())) << "build Kestrum first";
        // An empty copy of the sample would make every result line fail, so the suite stops here
        // with a clear cause.
        ASSERT_FALSE(ReadAllBytes(picture_).empty());
    }

    static std::wstring Out(const wchar_t* name) { return dir_->File(name); }

    // Every run must print the banner as its first line and must write nothing to standard error,
    // whatever its exit code.
    static void Check(const RunCase& c, const std::wstring& exe = exe_)
    {
        // Deleting the PNG first stops a file left by an earlier case from satisfying pngExists.
        if (!c.png.empty()) DeleteFileW(c.png.c_str());
        const KestrumRun run = RunKestrum(exe, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.out;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(HasLine(run, line)) << c.name << ": no line " << line << "\n" << run.out;
        for (const std::string& line : c.absent)
            EXPECT_FALSE(HasLine(run, line)) << c.name << ": unexpected " << line << "\n" << run.out;
        EXPECT_TRUE(run.err.empty()) << c.name << ": wrote to standard error: " << run.err;
        // ASSERT stops this helper before lines[0] is read when there are no lines.
        ASSERT_FALSE(run.lines.empty()) << c.name;
        EXPECT_EQ(run.lines[0], "Zentrove テストツール") << c.name;
        if (!c.png.empty()) {
            EXPECT_EQ(PathExists(c.png), c.pngExists) << c.name;
        }
    }

    static TempDir* dir_;
    static TempDir* shortDir_;
    static std::wstring exe_, shortExe_, picture_, disguised_, unassigned_, nohandler_, mystery_, opaque_, missing_;
};

TempDir* KestrumTest::dir_ = nullptr;
TempDir* KestrumTest::shortDir_ = nullptr;
std::wstring KestrumTest::exe_, KestrumTest::shortExe_, KestrumTest::picture_, KestrumTest::disguised_, KestrumTest::unassigned_,
    KestrumTest::nohandler_, KestrumTest::mystery_, KestrumTest::opaque_, KestrumTest::missing_;

TEST_F(KestrumTest, CommandLineUsageListAndArgumentErrors)
{
    const std::string usage = "  Kestrum.exe <ファイル> [サイズ] [出力PNG]";
    // Exit code 3 marks missing arguments and exit code 2 an unknown handler or a missing file.
    // "-H" is accepted for -h, and the words after --list are ignored.
    const RunCase cases[] = {
        {"no arguments: banner, configuration file and usage", L"", 0,
         {"INI       : " + U(dir_->File(L"Zentrove.ini")), usage, "  Kestrum.exe --list",
          "  Kestrum.exe --handler <ID> <ファイル> [サイズ] [出力PNG]",
          "  --stream を付けると、エクスプローラーと同じ «IStream だけ渡される»",
          "  経路で試せます（形式は中身のシグネチャから判定されます）。",
          "  --stream は名前を教えない最悪の場合、--stream-named は名前を教える場合です。"}},
        {"-h shows the usage", L"-H", 0, {usage}},
        {"--list: handlers and the extension table", L"--list extra ignored", 0,
         {"登録ハンドラ:", "  wic        利用可", "割り当て済み拡張子 (3 件):", "  .png   -> wic", "  .tif   -> wic",
          "  .nohandler -> nosuch"}},
        {"--handler without a file", L"--handler wic", 3, {"引数が足りません"}},
        {"--stream alone leaves no file", L"--stream", 3, {"引数が足りません"}},
        {"--slow takes the file name as its value", L"--slow " + Q(picture_), 3, {"引数が足りません"}},
        {"unknown handler id", L"--handler NoSuch " + Q(picture_), 2, {"ハンドラ 'NoSuch' が見つかりません"},
         {"結果*"}},
        {"missing file", Q(missing_), 2, {"ファイルがありません: " + U(missing_)}, {"結果*"}},
        {"missing file with a handler", L"--handler wic " + Q(missing_), 2, {"ファイルがありません: " + U(missing_)}},
    };
    for (const RunCase& c : cases) Check(c);
}

TEST_F(KestrumTest, FileRunsReportTheResultAndSaveThePng)
{
    const std::wstring png = Out(L"thumb.png");
    // The sample has a 4:3 shape, so its longer side becomes the requested size: 256 gives 256x192
    // and 64 gives 64x48. Failed thumbnails exit with 1. A save into a folder that does not exist
    // still exits with 0 and only reports the save failure. A trailing --slow is taken as the
    // size, and that size falls back to 256.
    const RunCase cases[] = {
        {"picture with transparency through the chain", Q(picture_) + L" 256 " + Q(png), 0,
         {"対象      : " + U(picture_), "拡張子    : .png  (* バイト)", "要求サイズ: 256 px", "試行順    : wic",
          "結果      : 成功 256x192 alpha=ARGB (* ms) [wic]", "保存      : " + U(png)},
         {"入力方法*"}, png, true},
        {"opaque picture", Q(opaque_), 0, {"結果      : 成功 2x3 alpha=RGB (* ms) [wic]"}, {"保存*"}},
        {"chosen handler, no chain", L"--handler WIC " + Q(unassigned_) + L" 64", 0,
         {"ハンドラ  : WIC (指定)", "結果      : 成功 64x48 alpha=ARGB (* ms) [WIC]"}, {"試行順*"}},
        {"no chain for the extension", Q(unassigned_), 1,
         {"拡張子    : .xyz  (* バイト)", "試行順    : (INI に割り当てなし)", "結果      : 失敗 hr=0x80004001 (* ms)"}},
        {"chain that names no handler", Q(nohandler_), 1,
         {"試行順    : nosuch", "結果      : 失敗 hr=0x80004005 (* ms)"}},
        {"file mode runs no signature detection", Q(disguised_), 0,
         {"拡張子    : .tif  (* バイト)", "結果      : 成功 256x192 alpha=ARGB (* ms) [wic]"}, {"推定拡張子*"}},
        {"a failed save still counts as a thumbnail", Q(picture_) + L" 256 " + Q(Out(L"no-folder\\thumb.png")), 0,
         {"結果      : 成功*", "保存に失敗 hr=0x*"}, {"保存      :*"}, Out(L"no-folder\\thumb.png"), false},
        {"--slow does nothing in file mode", L"--slow 500 " + Q(picture_), 0, {"結果      : 成功*"}},
        {"--slow as the last argument is the size", Q(picture_) + L" --slow", 0, {"要求サイズ: 256 px"}},
    };
    for (const RunCase& c : cases) Check(c);
    // No case after the first writes thumb.png, so this checks the file from the first case.
    EXPECT_EQ(PngSize(png), std::make_pair(256u, 192u));
}

TEST_F(KestrumTest, SizeArgumentBelow16KeepsTheDefaultAndIsNeverCapped)
{
    // Values below 16, negative numbers and text all keep the default of 256. 16 is the smallest
    // size kept, and 5000 shows there is no upper cap.
    const struct {
        const wchar_t* arg;
        const char* line;
    } sizes[] = {
        {L"8", "要求サイズ: 256 px"},  {L"0", "要求サイズ: 256 px"},   {L"-5", "要求サイズ: 256 px"},
        {L"abc", "要求サイズ: 256 px"}, {L"16", "要求サイズ: 16 px"}, {L"5000", "要求サイズ: 5000 px"},
    };
    for (const auto& s : sizes) Check({"size argument", Q(opaque_) + L" " + s.arg, 0, {s.line}});
}

TEST_F(KestrumTest, StreamRunsFindTheFormatByItsSignatureWhenTheNameIsHidden)
{
    // A nameless stream guesses its extension from the content even when the file name has a
    // chain. A named stream keeps the name's extension. When --stream and --stream-named are both
    // given, the later one decides.
    const RunCase cases[] = {
        {"nameless stream", L"--stream " + Q(picture_) + L" 100", 0,
         {"入力方法  : IStream（シェルと同じ経路。名前なし）", "元の場所  : 分からない（中身だけで処理）",
          "推定拡張子: .png", "拡張子    : .png  (* バイト)", "結果      : 成功 100x75 alpha=ARGB (* ms) [wic]"}},
        {"nameless stream ignores an extension that has a chain", L"--stream " + Q(disguised_), 0,
         {"推定拡張子: .png", "拡張子    : .png  (* バイト)", "結果      : 成功*"}},
        {"nameless stream of unknown content", L"--stream " + Q(mystery_), 1,
         {"推定拡張子: (判定できず)", "試行順    : (INI に割り当てなし)", "結果      : 失敗 hr=0x80004001 (* ms)"}},
        {"named stream finds its own file", L"--stream-named " + Q(picture_), 0,
         {"入力方法  : IStream（シェルと同じ経路。名前あり）", "元の場所  : " + U(picture_), "推定拡張子: .png",
          "結果      : 成功*"}},
        {"named stream keeps an extension that has a chain", L"--stream-named " + Q(disguised_), 0,
         {"推定拡張子: .tif", "結果      : 成功*"}},
        {"the last of --stream-named and --stream wins", L"--stream-named --stream " + Q(picture_), 0,
         {"入力方法  : IStream（シェルと同じ経路。名前なし）", "元の場所  : 分からない（中身だけで処理）"}},
    };
    for (const RunCase& c : cases) Check(c);

    // Runs on the 1000 ms copy, so a stream slowed by 1500 ms uses up the budget and the run fails
    // with exit code 1.
    Check({"a slow stream runs past the time budget", L"--stream --slow 1500 " + Q(picture_), 1,
           {"推定拡張子: .png", "結果      : 失敗 hr=0x800705B4 (* ms)"}},
          shortExe_);
}

TEST_F(KestrumTest, RepeatModeReportsThreadsAndMemoryAroundEveryRun)
{
    const std::wstring args = L"--repeat 3 " + Q(opaque_);
    const KestrumRun run = RunKestrum(exe_, args);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // With --repeat, one thread and memory line marked as the start is printed, then one separator
    // per run and a failure count at the end.
    EXPECT_TRUE(HasLine(run, "スレッド数: * / メモリ: *.* MB（開始時）")) << run.out;
    for (const char* line : {"---- 1 / 3 回目 ----", "---- 2 / 3 回目 ----", "---- 3 / 3 回目 ----", "失敗 0 / 3 回"})
        EXPECT_TRUE(HasLine(run, line)) << line << "\n" << run.out;
    // The pattern has no trailing '*', so the start line with its suffix is not counted. The 3
    // lines counted are the ones that end exactly in "MB".
    EXPECT_EQ(CountLines(run, "スレッド数: * / メモリ: *.* MB"), 3u) << run.out;
    EXPECT_EQ(CountLines(run, "結果      : 成功*"), 3u) << run.out;

    // A missing file in repeat mode counts as a failed run, so the exit code is 1, not the 2 that
    // a single run gives.
    const KestrumRun failing = RunKestrum(exe_, L"--repeat 2 " + Q(missing_));
    EXPECT_EQ(failing.exitCode, 1) << failing.out;
    EXPECT_TRUE(HasLine(failing, "失敗 2 / 2 回")) << failing.out;

    // --repeat 1 prints neither the thread and memory line nor the failure count.
    Check({"--repeat 1 is one plain run", L"--repeat 1 " + Q(opaque_), 0, {"結果      : 成功*"}, {"スレッド数*", "失敗 *"}});
}

// The run the README shows: the built tool with the shipped configuration and the bundled sample.
// The shipped file leaves PNG to Windows; tools/run.sh switches it on for its demo, as here. The
// time limits are at their longest: this checks the picture, not the speed.
TEST(KestrumShipped, BundledSampleGivesAFittedPngWithAlphaThroughTheShippedChain)
{
    TempDir out;
    const std::wstring exe = out.File(L"Kestrum.exe");
    ASSERT_TRUE(CopyFileW(BuiltKestrumPath().c_str(), exe.c_str(), FALSE));
    // Cutting after the last separator leaves the build root that holds the shipped Zentrove.ini.
    std::wstring shipped = BuiltKestrumPath();
    shipped.resize(shipped.find_last_of(L"\\/") + 1);
    const std::string ini = ReadAllText(shipped + L"Zentrove.ini");
    ASSERT_FALSE(ini.empty());
    // The appended section maps .png to wic. The timeouts are raised to their longest so that only
    // the picture is judged.
    out.Write(L"Zentrove.ini", WithLongestTimeouts(ini) + "\r\n[extensions]\r\n.png = wic\r\n");
    const std::wstring png = out.File(L"out.png");
    const KestrumRun run = RunKestrum(exe, Q(kSample) + L" 256 " + Q(png));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_TRUE(HasLine(run, "結果      : 成功 256x192 alpha=ARGB (* ms) [wic]")) << run.out;
    EXPECT_EQ(PngSize(png), std::make_pair(256u, 192u));

    // The same sample given as a nameless stream must be recognised as PNG from its content.
    const KestrumRun stream = RunKestrum(exe, L"--stream " + Q(kSample));
    EXPECT_EQ(stream.exitCode, 0) << stream.out;
    EXPECT_TRUE(HasLine(stream, "推定拡張子: .png")) << stream.out;
    EXPECT_TRUE(HasLine(stream, "結果      : 成功 256x192 alpha=ARGB (* ms) [wic]")) << stream.out;
}

} // namespace
