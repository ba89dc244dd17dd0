#pragma once

#include <windows.h>

namespace TestSupport
{
// The first visible top-level window of the process, or null while it has none.
inline HWND FindVisibleWindowOf(DWORD processId)
{
    struct Search
    {
        DWORD id;
        HWND found;
    } search = {processId, nullptr};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL
        {
            auto* s = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != s->id || !IsWindowVisible(window))
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}
} // namespace TestSupport
