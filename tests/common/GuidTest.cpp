/*
 * Converts GUIDs to text and back and checks both the results and the logged errors. A table of
 * texts goes through StringToGuid, where a good one must give kSample and a bad one must give code
 * 11 with one log line. The later tests feed ToString's output back into StringToGuid and try a
 * buffer that is one character short.
 */
#include "common/Guid.h"

#include "tests/support/LogCapture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace
{
constexpr Common::GUID kSample = {0x3F2BF6E8, 0xA7FC, 0x11E5, {0x83, 0x67, 0xF0, 0x79, 0x59, 0x60, 0x7B, 0xB1}};
// Differs from kSample in each of its 16 bytes, so even a partly written output shows up in the
// comparison.
constexpr Common::GUID kUntouched = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

struct ParseCase
{
    const wchar_t* text;
    bool parses;
    // GoogleTest finds this by argument lookup when it prints a case. The null check is needed
    // because a std::wstring cannot be built from a null pointer.
    friend void PrintTo(const ParseCase& c, std::ostream* out)
    {
        *out << (c.text ? testing::PrintToString(std::wstring(c.text)) : "null");
    }
};

class GuidParse : public ::testing::TestWithParam<ParseCase>
{
};
} // namespace

TEST_P(GuidParse, GivesTheGuidOrCode11WithOutputUntouched)
{
    TestSupport::LogCapture log;
    Common::GUID out = kUntouched;
    int result = Common::GUID::StringToGuid(GetParam().text, &out);
    if (GetParam().parses)
    {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out, kSample);
        EXPECT_TRUE(log.Lines().empty());
    }
    else
    {
        EXPECT_EQ(result, 11);
        // Compares raw bytes, so a parser that stores fields as it goes and then fails on a later
        // group would be caught here.
        EXPECT_EQ(memcmp(&out, &kUntouched, sizeof out), 0);
        EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{
                                   L"Error 11 in function Common::GUID::StringToGuid: Guid string bad format"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GuidParse,
                         ::testing::Values(ParseCase{L"{3F2BF6E8-A7FC-11E5-8367-F07959607BB1}", true},
                                           ParseCase{L"3F2BF6E8-A7FC-11E5-8367-F07959607BB1", true},
                                           ParseCase{L"{3f2bf6e8-a7fc-11e5-8367-f07959607bb1}", true},
                                           ParseCase{L"{3F2BF6E8-A7FC-11E5-8367-F07959607BB1trailing", true},
                                           ParseCase{L" {3F2BF6E8-A7FC-11E5-8367-F07959607BB1}", false},
                                           ParseCase{L"{{3F2BF6E8-A7FC-11E5-8367-F07959607BB1}", false},
                                           ParseCase{L"{3F2BF6E8-A7FC-11E5-8367-F07959607B}", false},
                                           ParseCase{L"{3F2BF6E8-A7FC-11E5-8367}", false},
                                           ParseCase{L"{3F2BF6E8-A7FC-11E5_8367-F07959607BB1}", false},
                                           // What a scanner would read as numbers, but no writer of GUIDs makes.
                                           ParseCase{L"{3F2BF6E8-0X7B-11E5-8367-F07959607BB1}", false},
                                           ParseCase{L"{0x2BF6E8-A7FC-11E5-8367-F07959607BB1}", false},
                                           ParseCase{L"{3F2BF6E8-0x-7-11E5-8367-F07959607BB1}", false},
                                           ParseCase{L"{3F2BF6E8-+7FC-11E5-8367-F07959607BB1}", false},
                                           ParseCase{L"{3F2BF6E8--7FC-11E5-8367-F07959607BB1}", false},
                                           ParseCase{L"{3F2BF6E8- 7FC-11E5-8367-F07959607BB1}", false},
                                           ParseCase{L"{\t3F2BF6E8-A7FC-11E5-8367-F07959607BB1}", false},
                                           ParseCase{L"{3F2BF6E8-A7F-11E5-8367-F07959607BB1}", false},
                                           ParseCase{L"{3F2BF6E-A7FC-11E5-8367-F07959607BB1}", false},
                                           ParseCase{L"{3F2BF6E8-A7FC-11E5-8367-F07959607BB}", false},
                                           ParseCase{L"{\uFF13F2BF6E8-A7FC-11E5-8367-F07959607BB1}", false},
                                           ParseCase{L"{3F2BF6E8-A7FC-11E5-8367-F0795960\uFF17BB1}", false},
                                           ParseCase{L"{3F2BF6E8-A7FC-11E5-8367-F07959607B\u0661\u0661}", false},
                                           ParseCase{L"", false}, ParseCase{nullptr, false}));

TEST(GuidText, RoundTripsThroughTheUpperCaseBracedForm)
{
    // The last sample has leading zeros in its fields and bytes, which must be kept: it reads
    // {0000000A-00B0-0C00-0120-034005600780}.
    const Common::GUID samples[] = {kSample,
                                    {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
                                    {0xFFFFFFFF, 0xFFFF, 0xFFFF, {255, 255, 255, 255, 255, 255, 255, 255}},
                                    {0x0000000A, 0x00B0, 0x0C00, {1, 0x20, 3, 0x40, 5, 0x60, 7, 0x80}}};
    for (const auto& guid : samples)
    {
        // 32 digits, four hyphens and two braces make 38 characters, and the terminator needs the
        // 39th.
        wchar_t text[39];
        ASSERT_EQ(Common::GUID::ToString(guid, text, 39), 0);
        EXPECT_EQ(wcslen(text), 38u);
        Common::GUID back{};
        ASSERT_EQ(Common::GUID::StringToGuid(text, &back), 0);
        EXPECT_EQ(back, guid);
    }
    wchar_t text[39];
    // Called without a size, ToString returns the text instead of a code, so it can be used inside
    // an expression.
    EXPECT_STREQ(Common::GUID::ToString(kSample, text), L"{3F2BF6E8-A7FC-11E5-8367-F07959607BB1}");
}

TEST(GuidText, RefusesABufferOf38Characters)
{
    TestSupport::LogCapture log;
    // The 38 characters would fit but the terminator would not. The old content must survive, so
    // the size is checked before anything is written.
    wchar_t text[38] = L"unchanged";
    EXPECT_EQ(Common::GUID::ToString(kSample, text, 38), 11);
    EXPECT_STREQ(text, L"unchanged");
    EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{
                               L"Error 11 in function Common::GUID::ToString: Destination string is too small"}));
}
