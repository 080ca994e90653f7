/*
 * Drives the process-wide log through SetLogOutput(level, path) and LogWrite, then reads the file
 * back to check each line. Every line holds a timestamp, the process and thread ids, a padded
 * level tag and the formatted message, ends with CR LF and is stored as UTF-8. Because the output
 * setting is global, the fixture turns logging off after each test. The tests cover level
 * filtering, disabled output, truncation, environment expansion and whole lines under concurrent
 * writers.
 */
#include "engine/Log.h"

#include "engine/StringUtil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <thread>

namespace {

// Empty text gives no lines, so a file with nothing written counts as zero lines.
std::vector<std::string> Lines(const std::string& text)
{
    // Split after each CR LF; a last piece without one is kept so a broken ending shows.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) { lines.push_back(text.substr(start)); break; }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

class LogTest : public ::testing::Test {
protected:
    // Level 0 with an empty path switches logging off, so one test's setting never leaks into the
    // next test's folder.
    void TearDown() override { zv::SetLogOutput(0, L""); }
    std::wstring LogPath() const { return dir_.File(L"zentrove.log"); }
    std::string LogText() const { return zvtest::ReadAllText(LogPath()); }

    zvtest::TempDir dir_;
};

TEST_F(LogTest, WritesOneLineInTheFixedLayoutWithWideStringArguments)
{
    zv::SetLogOutput(2, LogPath());
    // 1ull << 40 prints as 1099511627776, and %08lX pads 0xBEEF to 0000BEEF, so each argument type
    // lands in the pattern below.
    zv::LogWrite(zv::kLogInfo, L"hello %s %u %llu %08lX", L"wide", 42u, 1ull << 40, 0xBEEFul);

    std::string text = LogText();
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // Ids are right-aligned in at least five columns.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(
        "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} \\[( *\\d+)/( *\\d+)\\] "
        "INFO hello wide 42 1099511627776 0000BEEF\r\n"))) << text;
    EXPECT_GE(m[1].length(), 5);
    EXPECT_GE(m[2].length(), 5);
    // The padded id columns are parsed back and compared with the real process and thread ids.
    EXPECT_EQ(std::stoul(m[1].str()), GetCurrentProcessId());
    EXPECT_EQ(std::stoul(m[2].str()), GetCurrentThreadId());
}

// mingw's own swprintf family reads %s as a narrow string ("a" instead of "abc"); the log must
// format with the platform's rules, where %s takes a wide string.
TEST_F(LogTest, PercentSTakesAWideString)
{
    zv::SetLogOutput(1, LogPath());
    zv::LogWrite(zv::kLogError, L"[%s]", L"abc");
    std::string text = LogText();
    ASSERT_GE(text.size(), 12u);
    // Level tags are padded to five columns, so "ERR" is followed by two spaces. The expected tail
    // is 12 characters long.
    EXPECT_EQ(text.substr(text.size() - 12), "ERR  [abc]\r\n");
}

TEST_F(LogTest, LevelTwoWritesErrorsAndInformationButNoDebugLines)
{
    zv::SetLogOutput(2, LogPath());
    // At level 2, levels 1 and 2 are enabled and 3 is not. The debug write below must therefore
    // leave no line.
    EXPECT_TRUE(zv::LogEnabled(1));
    EXPECT_TRUE(zv::LogEnabled(2));
    EXPECT_FALSE(zv::LogEnabled(3));
    zv::LogWrite(zv::kLogError, L"bad");
    zv::LogWrite(zv::kLogInfo, L"note");
    zv::LogWrite(zv::kLogDebug, L"detail");

    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] ERR  bad"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("] INFO note"), std::string::npos) << lines[1];

    // Raising the level on the same path appends to the file, so the two earlier lines remain and
    // three are expected.
    zv::SetLogOutput(3, LogPath());
    zv::LogWrite(zv::kLogDebug, L"detail");
    lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("] DBG  detail"), std::string::npos) << lines[2];
}

TEST_F(LogTest, LevelZeroOrAnEmptyPathWritesNothing)
{
    zv::SetLogOutput(0, LogPath());
    EXPECT_FALSE(zv::LogEnabled(1));
    zv::LogWrite(zv::kLogError, L"off");
    zv::SetLogOutput(3, L"");
    EXPECT_FALSE(zv::LogEnabled(1));
    zv::LogWrite(zv::kLogError, L"no path");
    // Both a zero level and an empty path disable output completely, and no file is even created.
    EXPECT_FALSE(zvtest::PathExists(LogPath()));
}

TEST_F(LogTest, JapaneseTextIsWrittenAsUtf8)
{
    zv::SetLogOutput(3, LogPath());
    zv::LogWrite(zv::kLogDebug, L"%s: %s", L"\x30AD\x30FC\x30D5\x30EC\x30FC\x30E0", L"\x5931\x6557");  // キーフレーム: 失敗
    std::string text = LogText();
    const std::string expected = "DBG  \xE3\x82\xAD\xE3\x83\xBC\xE3\x83\x95\xE3\x83\xAC\xE3\x83\xBC\xE3\x83\xA0: "
                                 "\xE5\xA4\xB1\xE6\x95\x97\r\n";
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
    // A round trip through both converters only matches when the whole file is valid UTF-8,
    // because bad bytes would come back as U+FFFD.
    EXPECT_EQ(zv::WideToUtf8(zv::Utf8ToWide(text)), text);
}

TEST_F(LogTest, ALongMessageIsCutAfter2047Characters)
{
    zv::SetLogOutput(2, LogPath());
    std::wstring message(5000, L'x');
    // A digit every 100 characters marks positions, so a cut in the wrong place changes the
    // compared text.
    for (size_t i = 0; i < message.size(); i += 100) message[i] = L'0' + static_cast<wchar_t>((i / 100) % 10);
    zv::LogWrite(zv::kLogInfo, L"%s", message.c_str());

    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), 1u);
    size_t start = lines[0].find("INFO ") + 5;
    EXPECT_EQ(lines[0].substr(start), zv::WideToUtf8(message.substr(0, 2047)));
    // The line ending is still written after the cut message.
    EXPECT_EQ(LogText().substr(LogText().size() - 2), "\r\n");
}

TEST_F(LogTest, APathIntoAMissingFolderIsSilentlyIgnored)
{
    zv::SetLogOutput(3, dir_.File(L"no\\such\\folder\\z.log"));
    zv::LogWrite(zv::kLogError, L"lost");
    // Missing folders are not created, and the failed write raises no error.
    EXPECT_FALSE(zvtest::PathExists(dir_.File(L"no")));
}

TEST_F(LogTest, ThePathHasEnvironmentVariablesExpanded)
{
    SetEnvironmentVariableW(L"ZV_TEST_LOGDIR", dir_.Path().c_str());
    zv::SetLogOutput(2, L"%ZV_TEST_LOGDIR%\\zentrove.log");
    // The variable is cleared before the first write, so the path must be expanded when
    // SetLogOutput is called, not at write time.
    SetEnvironmentVariableW(L"ZV_TEST_LOGDIR", nullptr);
    zv::LogWrite(zv::kLogInfo, L"expanded");
    EXPECT_NE(LogText().find("INFO expanded\r\n"), std::string::npos);
}

TEST_F(LogTest, LinesFromManyThreadsArriveWholeEachOnItsOwnLine)
{
    zv::SetLogOutput(2, LogPath());
    constexpr int kThreads = 8;
    constexpr int kLines = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                zv::LogWrite(zv::kLogInfo, L"thread %d line %d %s", t, i, std::wstring(200, L'a' + t).c_str());
        });
    }
    for (auto& thread : threads) thread.join();

    std::vector<std::string> lines = Lines(LogText());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // Each thread writes 200 copies of its own letter. A line split or mixed by another writer
    // fails this pattern or the letter check, and 800 lines are expected in all.
    const std::regex whole(".*\\] INFO thread (\\d) line (\\d+) ([a-h])\\3{199}");
    std::vector<int> seen(kThreads, 0);
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        int t = std::stoi(m[1].str());
        EXPECT_EQ(m[3].str()[0], 'a' + t);
        ++seen[t];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kLines);
}

} // namespace
