#pragma once

// What a model stores below the product key, read back once with plain calls,
// and the plain loop that makes the registry calls a model's creation needs.

#include <windows.h>

#include <string>
#include <vector>

namespace ModelBench
{
struct KeyRecord
{
    std::wstring path; // below HKEY_LOCAL_MACHINE
    bool isVolatile;
};
struct ValueRecord
{
    size_t key;
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};

struct Layout
{
    std::vector<KeyRecord> keys;
    std::vector<ValueRecord> values;
};

// Every key and value below `path`, depth first.
void Capture(const std::wstring& path, Layout& layout);

// Opens (filled) or creates (empty) every key and reads or writes every value,
// as the model must, then closes the keys.
void RawLoop(const Layout& layout, bool filled);
} // namespace ModelBench
