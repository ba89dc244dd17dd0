/*
 * Checks the wide string helpers: formatting, scanning, copying, lower case and path comparison.
 * The cases sit at the edges, where a text just fits or is cut, or where another library would
 * read or fold it differently. ScanW is compared with the swscanf of msvcrt.dll, called side by
 * side on the same input.
 */
#include "common/StringUtils.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>

TEST(StringUtilsFormatW, UsesTheSystemConversionsAndCutsWithMinusOne)
{
    wchar_t buffer[64];
    EXPECT_EQ(Common::FormatW(buffer, 64, L"%s[%u]", L"Profile", 3u), 10);
    EXPECT_STREQ(buffer, L"Profile[3]");
    // "narrow|" has 7 characters and the pointer prints as 16 upper-case digits without a prefix,
    // which makes 23.
    EXPECT_EQ(Common::FormatW(buffer, 64, L"%S|%p", "narrow", reinterpret_cast<void*>(0xAB)), 23);
    EXPECT_STREQ(buffer, L"narrow|00000000000000AB");

    wchar_t small[4] = {L'x', L'x', L'x', L'x'};
    // The return value tells of the cut; the buffer still ends in a terminator, leaving 3 of its 4
    // characters for text.
    EXPECT_EQ(Common::FormatW(small, 4, L"%s", L"0123456789"), -1);
    EXPECT_STREQ(small, L"012");

    // Exactly count - 1 characters fit.
    EXPECT_EQ(Common::FormatW(small, 4, L"abc"), 3);
    EXPECT_STREQ(small, L"abc");
}

// Texts that the runtime library's scanner and the toolchain's own read apart:
// ScanW must read them as the runtime library does.
TEST(StringUtilsScanW, ReadsWithTheRuntimeLibrarysScanner)
{
    using Scanner = int(__cdecl*)(const wchar_t*, const wchar_t*, ...);
    // GetModuleHandleW finds only modules already loaded in the process; it does not load the
    // library.
    const auto runtimeScan =
        reinterpret_cast<Scanner>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "swscanf")));
    ASSERT_NE(runtimeScan, nullptr);
    // A row with 1 field can still be a partial read: "0x1p3" yields the 0 before the x, and
    // "1.#INF00" the 1 before the number sign.
    const struct
    {
        const wchar_t* text;
        const wchar_t* format;
        int fields;
        double value; // the one field, when read
    } cases[] = {
        // Digits are ASCII digits only.
        {L"\uFF11\uFF12", L"%d", 0, 0},
        {L"7\uFF12", L"%d", 1, 7},
        // An "0x" must be followed by a hexadecimal digit.
        {L"0x", L"%X", 0, 0},
        {L"0x-5", L"%X", 0, 0},
        {L"0x1A", L"%X", 1, 0x1A},
        // No words for infinities and NaN, and no hexadecimal fractions.
        {L"inf", L"%lf", 0, 0},
        {L"nan", L"%lf", 0, 0},
        {L"0x1p3", L"%lf", 1, 0},
        {L"1.#INF00", L"%lf", 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(std::wstring(c.text)) << " "
                                        << testing::PrintToString(std::wstring(c.format)));
        // Both start from the same value, which no row expects, so a double that neither scanner
        // writes still compares equal.
        double read = -7;
        double expected = -7;
        int fields = 0;
        int runtimeFields = 0;
        // The target must match the format: %lf writes a double, while %d and %X write an
        // int-sized number.
        if (c.format[1] == L'l')
        {
            fields = Common::ScanW(c.text, c.format, &read);
            runtimeFields = runtimeScan(c.text, c.format, &expected);
        }
        else
        {
            unsigned int number = 0;
            unsigned int runtimeNumber = 0;
            fields = Common::ScanW(c.text, c.format, &number);
            runtimeFields = runtimeScan(c.text, c.format, &runtimeNumber);
            // When no field was read, the number is replaced by the same filler on both sides, so
            // only the field counts decide.
            read = fields == 1 ? number : -7;
            expected = runtimeFields == 1 ? runtimeNumber : -7;
        }
        EXPECT_EQ(fields, runtimeFields);
        EXPECT_EQ(read, expected);
        EXPECT_EQ(fields, c.fields);
        if (c.fields == 1)
        {
            EXPECT_EQ(read, c.value);
        }
    }
}

// The rest of the buffer is filled with terminators, and the last character is always one: a
// buffer of 6 keeps 5 characters, a buffer of 1 keeps none.
TEST(StringUtilsCopyStringW, CutsAndPadsWithTerminators)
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

TEST(StringUtilsToLowerW, FoldsOnlyAsciiLetters)
{
    // A fold that knows more than ASCII would turn U+00C9 into U+00E9.
    wchar_t text[] = L"C:\\Prog\u00C9Files\\TOOL.exe";
    EXPECT_STREQ(Common::ToLowerW(text), L"c:\\prog\u00C9files\\tool.exe");
}

TEST(StringUtilsArePathsEqual, ComparesFullPathsWithoutCase)
{
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    std::wstring here = current;
    // The current directory ends in a backslash only when it is the root of a drive.
    if (here.back() != L'\\')
        here += L'\\';

    EXPECT_TRUE(Common::ArePathsEqual(L"C:\\A\\b.exe", L"c:\\a\\B.EXE"));
    // Forward slashes and doubled separators become single backslashes and "b\.." cancels out,
    // leaving C:\A\C\tool.EXE to compare without case.
    EXPECT_TRUE(Common::ArePathsEqual(L"c:/A//b\\..\\C\\\\tool.EXE", L"C:\\a\\c\\tool.exe"));
    EXPECT_TRUE(Common::ArePathsEqual(L"tool.exe", (here + L"TOOL.EXE").c_str()));
    EXPECT_FALSE(Common::ArePathsEqual(L"C:\\A\\b.exe", L"C:\\A\\c.exe"));
    // Paths that cannot be made full are never equal, not even to themselves.
    EXPECT_FALSE(Common::ArePathsEqual(L"", L""));
    EXPECT_FALSE(Common::ArePathsEqual(nullptr, L"C:\\a"));
    // 312 characters, more than MAX_PATH allows.
    const std::wstring longPath = L"C:\\" + std::wstring(300, L'x') + L"\\tool.exe";
    EXPECT_FALSE(Common::ArePathsEqual(longPath.c_str(), longPath.c_str()));
    const std::wstring longest = L"C:\\" + std::wstring(255, L'y'); // 258 characters: still fits
    EXPECT_TRUE(Common::ArePathsEqual(longest.c_str(), longest.c_str()));
}
