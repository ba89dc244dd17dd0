#pragma once

#include <windows.h>

#include <utility>

namespace ProfileModule
{
// Owns one system handle from the moment it exists: `Close` releases it, `None`
// gives the value that means "no handle".
template <class Handle, Handle (*None)(), auto Close> class CScopedHandleOf
{
public:
    CScopedHandleOf() = default;
    explicit CScopedHandleOf(Handle handle) : m_handle(handle) {}
    ~CScopedHandleOf() { Reset(); }
    CScopedHandleOf(const CScopedHandleOf&) = delete;
    CScopedHandleOf& operator=(const CScopedHandleOf&) = delete;

    Handle Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != None(); }

    // Releases the current handle and lends the field to a call that fills it.
    Handle* Receive()
    {
        Reset();
        return &m_handle;
    }

    void Reset(Handle handle = None())
    {
        Handle old = std::exchange(m_handle, handle);
        if (old != None())
            Close(old);
    }

private:
    Handle m_handle = None();
};

inline HANDLE NullHandle()
{
    return nullptr;
}
inline HANDLE InvalidHandle()
{
    return INVALID_HANDLE_VALUE;
}
inline HKEY NullKey()
{
    return nullptr;
}

using CScopedHandle = CScopedHandleOf<HANDLE, NullHandle, CloseHandle>;
using CScopedFind = CScopedHandleOf<HANDLE, InvalidHandle, FindClose>;
using CScopedKey = CScopedHandleOf<HKEY, NullKey, RegCloseKey>;
} // namespace ProfileModule
