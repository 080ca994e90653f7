/*
 * Checks that _snwprintf reads a wide %s argument in full.
 */
#include <windows.h>
#include <gtest/gtest.h>
#include <cwchar>
TEST(Smoke, WideFormat) {
  wchar_t b[32]; _snwprintf(b, 31, L"%s", L"abc"); b[31]=0;
  EXPECT_STREQ(b, L"abc");
}
