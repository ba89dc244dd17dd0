/*
 * Parses each row's text with the platform's own GUID reader and compares the result, byte for
 * byte, with the identifier stored in the row.
 */
#include "tests/support/InterfaceIds.h"

#include <windows.h>

#include <cstring>
#include <gtest/gtest.h>
#include <objbase.h>
#include <string>

namespace TestSupport
{
void ExpectIdsAsWritten(const IdRow* rows, size_t count)
{
    for (const IdRow* row = rows; row != rows + count; ++row)
    {
        SCOPED_TRACE(row->name);
        ::GUID expected = {};
        // A text that cannot be parsed leaves the function, so the rows after it go unchecked.
        ASSERT_EQ(IIDFromString(row->text, &expected), S_OK);
        wchar_t found[40] = {};
        StringFromGUID2(reinterpret_cast<const ::GUID&>(row->id), found, 40);
        EXPECT_EQ(memcmp(&row->id, &expected, sizeof(expected)), 0) << ::testing::PrintToString(std::wstring(found));
    }
}
} // namespace TestSupport
