#include "profile_module/finder/AppSourceSupport.h"
#include "tests/support/CaseNames.h"
#include "tests/support/RegistryFixture.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using namespace std::string_literals;
using TestSupport::Bytes;
using TestSupport::kTextRoot;
using TestSupport::kTextRootReference;
using TestSupport::PrintTo;
using TestSupport::RawTextBytes;
using TestSupport::TextBytes;

// Put into the buffer before the read; rows that are passed over expect to find it there still.
constexpr wchar_t kUnchanged[] = L"as it was";

// What the sources read: a record text, which holds 254 characters.
struct SourceRow
{
    const char* label;
    DWORD type;
    Bytes stored;
    bool read;
    std::wstring text; // afterwards
};

std::vector<SourceRow> SourceRows()
{
    // The 300 filler characters alone exceed the limit, whatever the reference expands to.
    const std::wstring location = kTextRootReference + (L"\\" + std::wstring(300, L'g'));
    const std::wstring fits(254, L'f');
    // A value without bytes is read successfully as an empty text. The explicit count of 9 in the
    // last row keeps the zero after the 8 characters of C:\Games, which a plain literal would
    // lose.
    return {
        {"text", REG_SZ, TextBytes(L"C:\\Games\\Tool"), true, L"C:\\Games\\Tool"},
        {"unterminated", REG_SZ, RawTextBytes(L"C:\\Games"), true, L"C:\\Games"},
        {"odd_size", REG_SZ, RawTextBytes(L"C:\\Games", 1), true, L"C:\\Games"},
        {"no_bytes", REG_SZ, Bytes(), true, L""},
        {"longest_that_fits", REG_SZ, TextBytes(fits), true, fits},
        {"one_too_long", REG_SZ, TextBytes(fits + L"f"), false, kUnchanged},
        {"expandable", REG_EXPAND_SZ, TextBytes(kTextRootReference + L"\\Tool"s), true, kTextRoot + L"\\Tool"s},
        {"expandable_unterminated", REG_EXPAND_SZ, RawTextBytes(kTextRootReference), true, kTextRoot},
        {"expandable_odd_size", REG_EXPAND_SZ, RawTextBytes(kTextRootReference, 1), true, kTextRoot},
        // Over 254 characters once expanded: passed over, not written past the buffer.
        {"expandable_long", REG_EXPAND_SZ, TextBytes(location), false, kUnchanged},
        {"expandable_long_unterminated", REG_EXPAND_SZ, RawTextBytes(location), false, kUnchanged},
        {"dword", REG_DWORD, Bytes(4, 1), false, kUnchanged},
        {"multiple_texts", REG_MULTI_SZ, TextBytes(std::wstring(L"C:\\Games\0", 9)), false, kUnchanged},
    };
}

using AppSourceSupportTexts = TestSupport::TextTable<SourceRow>;
} // namespace

TEST_P(AppSourceSupportTexts, AreReadWithinTheRecordOrPassedOver)
{
    const SourceRow& row = GetParam();
    m_key.SetValue(L"", L"InstallLocation", row.type, row.stored);
    struct
    {
        wchar_t text[kAppRecordTextLength];
        wchar_t guard[32];
    } record;
    wmemset(record.guard, L'\xEEEE', 32);
    Common::CopyStringW(record.text, kAppRecordTextLength, kUnchanged);

    EXPECT_EQ(ProfileModule::ReadRegistryText(m_key.Key(), L"InstallLocation", record.text), row.read);
    EXPECT_EQ(std::wstring(record.text), row.text);
    for (wchar_t guard : record.guard)
        ASSERT_EQ(guard, L'\xEEEE');
    EXPECT_FALSE(ProfileModule::ReadRegistryText(m_key.Key(), L"Missing", record.text));
    EXPECT_EQ(std::wstring(record.text), row.text);
}

INSTANTIATE_TEST_SUITE_P(Table, AppSourceSupportTexts, ::testing::ValuesIn(SourceRows()));
