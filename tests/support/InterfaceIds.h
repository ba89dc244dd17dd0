#pragma once

#include "common/Guid.h"

#include <cstddef>

namespace TestSupport
{
// A contract's identifier beside its text as the contract writes it.
struct IdRow
{
    const char* name;
    const Common::GUID& id;
    const wchar_t* text;
};

// Each row's identifier is the one its text names, as the platform reads GUID texts.
void ExpectIdsAsWritten(const IdRow* rows, size_t count);
template <size_t N> void ExpectIdsAsWritten(const IdRow (&rows)[N])
{
    ExpectIdsAsWritten(rows, N);
}
} // namespace TestSupport
