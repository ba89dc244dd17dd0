/*
 * Checks that GetRegistryText hands out registry text terminated and within the caller's buffer,
 * or refuses it with a status. Each TextRow stores raw bytes under a type and states the answer
 * for one buffer size; the parameterised test writes the row to a temporary key and reads it back
 * twice, by subkey name and through an open key. The fixture sets the environment variables that
 * the expandable rows refer to. A last test covers missing values, missing keys and a null buffer.
 */
#include "common/RegistryText.h"

#include "tests/support/CaseNames.h"
#include "tests/support/RegistryFixture.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
using TestSupport::Bytes;
using TestSupport::PrintTo;
using TestSupport::RawTextBytes;
using TestSupport::TextBytes;

constexpr wchar_t kVariable[] = L"HP_REGISTRY_TEXT";
// 11 characters long, so a value that expands to just this needs 12 with its terminator.
constexpr wchar_t kValue[] = L"C:\\Expanded";
constexpr wchar_t kLongVariable[] = L"HP_REGISTRY_TEXT_LONG";
// Long enough to push an expanded text past 254 characters.
const std::wstring kTail(300, L'x');

// Sizes are in characters and include the terminator, while the stored data is in bytes and may
// lack a terminator or end in half a character.
struct TextRow
{
    const char* label;
    DWORD type;
    Bytes stored;
    size_t count;
    LSTATUS status;
    // Stays empty for refused rows: the test expects an empty text there, not a cut one.
    std::wstring text; // what is handed out
    size_t needed;     // exact on success, the least answer with ERROR_MORE_DATA
};

// The needed size follows the stored data, not the text handed out: "a\0b" gives "a" but needs 4.
// Unterminated text counts the terminator that has to be added, so "abc" does not fit into 3
// characters but fits into 4. For expandable text the size after expansion counts: 11 characters
// of value, 2 of "\a" and the terminator make 14.
std::vector<TextRow> TextRows()
{
    const std::wstring expanded = std::wstring(kValue) + kTail;
    const std::wstring expandable = L"%HP_REGISTRY_TEXT%" + kTail;
    return {
        {"terminated", REG_SZ, TextBytes(L"abc"), 8, ERROR_SUCCESS, L"abc", 4},
        {"unterminated", REG_SZ, RawTextBytes(L"abc"), 8, ERROR_SUCCESS, L"abc", 4},
        {"unterminated_filling_the_buffer", REG_SZ, RawTextBytes(L"abc"), 3, ERROR_MORE_DATA, L"", 4},
        {"unterminated_just_fitting", REG_SZ, RawTextBytes(L"abc"), 4, ERROR_SUCCESS, L"abc", 4},
        {"odd_size", REG_SZ, RawTextBytes(L"abc", 1), 8, ERROR_SUCCESS, L"abc", 4},
        {"odd_size_filling_the_buffer", REG_SZ, RawTextBytes(L"abc", 1), 3, ERROR_MORE_DATA, L"", 4},
        {"one_byte", REG_SZ, RawTextBytes(L"", 1), 8, ERROR_SUCCESS, L"", 1},
        {"no_bytes", REG_SZ, Bytes(), 8, ERROR_SUCCESS, L"", 1},
        {"inner_terminator", REG_SZ, TextBytes(std::wstring(L"a\0b", 3)), 8, ERROR_SUCCESS, L"a", 4},
        {"too_long", REG_SZ, TextBytes(kTail), 255, ERROR_MORE_DATA, L"", 301},
        {"size_query", REG_SZ, TextBytes(L"abc"), 0, ERROR_MORE_DATA, L"", 4},
        {"expandable", REG_EXPAND_SZ, TextBytes(L"%HP_REGISTRY_TEXT%\\a"), 64, ERROR_SUCCESS,
         std::wstring(kValue) + L"\\a", 14},
        {"expandable_unterminated", REG_EXPAND_SZ, RawTextBytes(L"%HP_REGISTRY_TEXT%"), 64, ERROR_SUCCESS, kValue, 12},
        {"expandable_odd_size", REG_EXPAND_SZ, RawTextBytes(L"%HP_REGISTRY_TEXT%", 1), 64, ERROR_SUCCESS, kValue, 12},
        {"expandable_no_bytes", REG_EXPAND_SZ, Bytes(), 8, ERROR_SUCCESS, L"", 1},
        {"expandable_unknown_variable", REG_EXPAND_SZ, TextBytes(L"%HP_NO_SUCH_VARIABLE%"), 64, ERROR_SUCCESS,
         L"%HP_NO_SUCH_VARIABLE%", 22},
        // Longer than 254 characters once expanded: refused within the buffer.
        {"expandable_long", REG_EXPAND_SZ, TextBytes(expandable), 255, ERROR_MORE_DATA, L"", expanded.size() + 1},
        {"expandable_long_unterminated", REG_EXPAND_SZ, RawTextBytes(expandable), 255, ERROR_MORE_DATA, L"",
         expanded.size() + 1},
        {"expandable_long_fitting", REG_EXPAND_SZ, TextBytes(expandable), 512, ERROR_SUCCESS, expanded,
         expanded.size() + 1},
        {"expandable_size_query", REG_EXPAND_SZ, TextBytes(expandable), 0, ERROR_MORE_DATA, L"", expanded.size() + 1},
        {"expandable_source_beyond_the_limit", REG_EXPAND_SZ, TextBytes(std::wstring(40000, L'y')), 50000,
         ERROR_INVALID_DATA, L"", 0},
        {"expansion_beyond_the_limit", REG_EXPAND_SZ, TextBytes(L"%HP_REGISTRY_TEXT_LONG%%HP_REGISTRY_TEXT_LONG%"),
         50000, ERROR_INVALID_DATA, L"", 0},
        {"dword", REG_DWORD, Bytes(4, 1), 8, ERROR_UNSUPPORTED_TYPE, L"", 0},
        {"binary", REG_BINARY, TextBytes(L"abc"), 8, ERROR_UNSUPPORTED_TYPE, L"", 0},
        {"multiple_texts", REG_MULTI_SZ, TextBytes(std::wstring(L"a\0", 2)), 8, ERROR_UNSUPPORTED_TYPE, L"", 0},
    };
}

class RegistryText : public TestSupport::RegistryTest
{
protected:
    static void SetUpTestSuite()
    {
        SetEnvironmentVariableW(kVariable, kValue);
        // Named twice in one value, this expands to 40000 characters, which is refused as invalid
        // data although the buffer holds 50000.
        SetEnvironmentVariableW(kLongVariable, std::wstring(20000, L'z').c_str());
    }
};
} // namespace

class RegistryTexts : public RegistryText, public ::testing::WithParamInterface<TextRow>
{
};

TEST_P(RegistryTexts, AreHandedOutTerminatedWithinTheirBufferOrRefused)
{
    const TextRow& row = GetParam();
    m_key.SetValue(L"sub", L"v", row.type, row.stored);
    constexpr size_t kGuard = 64;
    // The function is told only the row's count; the 64 characters behind it keep their filler
    // unless it writes too far.
    std::vector<wchar_t> buffer(row.count + kGuard, L'\xEEEE');
    size_t needed = 12345;
    EXPECT_EQ(Common::GetRegistryText(m_key.Key(), L"sub", L"v", buffer.data(), row.count, &needed), row.status);
    // With a count of 0 not even a terminator may be written, so the buffer holds no string to
    // read.
    if (row.count > 0)
    {
        EXPECT_EQ(std::wstring(buffer.data()), row.text);
    }
    for (size_t i = row.count; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], L'\xEEEE') << "written past the buffer at " << i;
    if (row.status == ERROR_SUCCESS)
    {
        EXPECT_EQ(needed, row.needed);
    }
    // A refused read may ask for more than necessary but never for less, or a caller that
    // allocates the answer would fail again.
    if (row.status == ERROR_MORE_DATA)
    {
        EXPECT_GE(needed, row.needed);
    }

    // Read again through an open key: the same answer.
    std::vector<wchar_t> again(row.count + 1, L'\xEEEE');
    HKEY sub = nullptr;
    ASSERT_EQ(RegOpenKeyExW(m_key.Key(), L"sub", 0, KEY_READ, &sub), ERROR_SUCCESS);
    // Leaves out the size as well, which is optional.
    EXPECT_EQ(Common::GetRegistryText(sub, nullptr, L"v", again.data(), row.count), row.status);
    RegCloseKey(sub);
    EXPECT_EQ(again[row.count], L'\xEEEE');
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryTexts, ::testing::ValuesIn(TextRows()));

// A missing value and a missing key path give the same status, and the caller's buffer is emptied
// even on failure.
TEST_F(RegistryText, AMissingValueOrKeyIsTheRegistrysAnswer)
{
    wchar_t text[8] = {L'x', L'x'};
    EXPECT_EQ(Common::GetRegistryText(m_key.Key(), nullptr, L"missing", text, 8), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(text[0], L'\0');
    EXPECT_EQ(Common::GetRegistryText(m_key.Key(), L"no\\such\\key", L"v", text, 8), ERROR_FILE_NOT_FOUND);
    // A null buffer only asks for the size.
    m_key.SetString(L"", L"v", L"abc");
    size_t needed = 0;
    // The count of 8 would be enough for "abc", yet without a buffer the answer is still
    // ERROR_MORE_DATA.
    EXPECT_EQ(Common::GetRegistryText(m_key.Key(), nullptr, L"v", nullptr, 8, &needed), ERROR_MORE_DATA);
    EXPECT_GE(needed, 4u);
}
