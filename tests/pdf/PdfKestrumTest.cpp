// The test tool on a PDF with the shipped configuration (its time limits at their longest). Under
// Wine the platform PDF component is missing: the run must end normally and report the pdf
// handler's own failure.
#include "ImageFixtures.h"
#include "KestrumRunner.h"

#include "support/TempDir.h"

#include <windows.h>

#include <gtest/gtest.h>

using namespace zvtest;

TEST(PdfKestrum, ShippedChainReportsTheMissingComponentUnderWine)
{
    if (!RunningUnderWine()) GTEST_SKIP() << "the platform component exists here";
    TempDir dir;
    const std::wstring exe = CopyKestrumWithShippedIni(dir);
    ASSERT_FALSE(exe.empty());
    const std::wstring pdf =
        dir.Write(L"onepage.pdf", ReadAllBytes(std::wstring(ZV_TEST_DATA_DIR) + L"/pdf/onepage.pdf"));

    const KestrumRun run = RunKestrum(exe, L"\"" + pdf + L"\" 128");
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_TRUE(HasLine(run, "試行順    : pdf")) << run.out;
    EXPECT_TRUE(HasLine(run, "結果      : 失敗 hr=0x80040154 (* ms)")) << run.out;
}
