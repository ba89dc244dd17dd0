#include "common/StringUtils.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

TEST(FormatW, UsesTheSystemConversionsAndCutsWithMinusOne)
{
    wchar_t buffer[64];
    EXPECT_EQ(Common::FormatW(buffer, 64, L"%s[%u]", L"Profile", 3u), 10);
    EXPECT_STREQ(buffer, L"Profile[3]");
    EXPECT_EQ(Common::FormatW(buffer, 64, L"%S|%p", "narrow", reinterpret_cast<void*>(0xAB)), 23);
    EXPECT_STREQ(buffer, L"narrow|00000000000000AB");

    wchar_t small[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(Common::FormatW(small, 4, L"%s", L"0123456789"), -1);
    EXPECT_STREQ(small, L"012");

    // Exactly count - 1 characters fit.
    EXPECT_EQ(Common::FormatW(small, 4, L"abc"), 3);
    EXPECT_STREQ(small, L"abc");
}

TEST(CopyStringW, CutsAndPadsWithTerminators)
{
    wchar_t buffer[6];
    wmemset(buffer, L'#', 6);
    Common::CopyStringW(buffer, 6, L"ab");
    EXPECT_EQ(std::wstring(buffer, 6), std::wstring(L"ab\0\0\0\0", 6));

    wmemset(buffer, L'#', 6);
    EXPECT_EQ(Common::CopyStringW(buffer, 6, L"abcdefgh"), buffer);
    EXPECT_EQ(std::wstring(buffer, 6), std::wstring(L"abcde\0", 6));

    wchar_t one[1] = {L'#'};
    Common::CopyStringW(one, 1, L"abc");
    EXPECT_EQ(one[0], L'\0');
}

TEST(ToLowerW, FoldsOnlyAsciiLetters)
{
    wchar_t text[] = L"C:\\Prog\u00C9Files\\TOOL.exe";
    EXPECT_STREQ(Common::ToLowerW(text), L"c:\\prog\u00C9files\\tool.exe");
}

TEST(ArePathsEqual, ComparesFullPathsWithoutCase)
{
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    std::wstring here = current;
    if (here.back() != L'\\')
        here += L'\\';

    EXPECT_TRUE(Common::ArePathsEqual(L"C:\\A\\b.exe", L"c:\\a\\B.EXE"));
    EXPECT_TRUE(Common::ArePathsEqual(L"c:/A//b\\..\\C\\\\tool.EXE", L"C:\\a\\c\\tool.exe"));
    EXPECT_TRUE(Common::ArePathsEqual(L"tool.exe", (here + L"TOOL.EXE").c_str()));
    EXPECT_FALSE(Common::ArePathsEqual(L"C:\\A\\b.exe", L"C:\\A\\c.exe"));
    // Paths that cannot be made full are never equal, not even to themselves.
    EXPECT_FALSE(Common::ArePathsEqual(L"", L""));
    EXPECT_FALSE(Common::ArePathsEqual(nullptr, L"C:\\a"));
    const std::wstring longPath = L"C:\\" + std::wstring(300, L'x') + L"\\tool.exe";
    EXPECT_FALSE(Common::ArePathsEqual(longPath.c_str(), longPath.c_str()));
    const std::wstring longest = L"C:\\" + std::wstring(255, L'y'); // 258 characters: still fits
    EXPECT_TRUE(Common::ArePathsEqual(longest.c_str(), longest.c_str()));
}
