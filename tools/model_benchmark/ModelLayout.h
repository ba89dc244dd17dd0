#pragma once

// What a model stores below the product key, read back once with plain calls,
// and the plain loop that makes the registry calls a model's creation needs.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace ModelBench
{
struct KeyRecord
{
    std::wstring path; // below HKEY_LOCAL_MACHINE
    bool isVolatile;
    // The model asks to be told of its changes, with this subtree flag and filter.
    bool watched = false;
    BOOL watchSubtree = FALSE;
    DWORD watchFilter = 0;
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
    size_t watched = 0;
};

// Every key and value below `path`, depth first.
void Capture(const std::wstring& path, Layout& layout);

// One request to be told of a key's changes.
struct WatchRequest
{
    std::wstring path; // below HKEY_LOCAL_MACHINE; empty when the key could not be named
    BOOL subtree;
    DWORD filter;
};

// The change requests made while `work` runs, on any thread, as the counting
// hook sees them.
std::vector<WatchRequest> RecordWatches(const std::function<void()>& work);

// Marks the keys of `layout` that `requests` watch. False, after a line on the
// standard error, when a request names a key outside the layout or one that
// cannot be named, or one key is watched in two ways.
bool MarkWatched(Layout& layout, const std::vector<WatchRequest>& requests);

// Opens (filled) or creates (empty) every key and reads or writes every value,
// as the model must; watches the keys the model watches, as it does, ends the
// watches and closes the keys.
void RawLoop(const Layout& layout, bool filled);
} // namespace ModelBench
