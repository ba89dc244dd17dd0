#pragma once

#include "common/Memory.h"

#include <windows.h>

#include <utility>

namespace Common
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
    // Hands the handle on; the source owns none after.
    CScopedHandleOf(CScopedHandleOf&& other) noexcept : m_handle(other.Detach()) {}
    CScopedHandleOf& operator=(CScopedHandleOf&& other) noexcept
    {
        Reset(other.Detach());
        return *this;
    }

    Handle Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != None(); }

    // Releases the current handle and lends the field to a call that fills it.
    Handle* Receive()
    {
        Reset();
        return &m_handle;
    }

    // Gives the handle up without releasing it.
    Handle Detach() { return std::exchange(m_handle, None()); }

    void Reset(Handle handle = None())
    {
        Handle old = std::exchange(m_handle, handle);
        if (old != None())
            Close(old);
    }

private:
    Handle m_handle = None();
};

inline constexpr HANDLE NullHandle()
{
    return nullptr;
}
inline HANDLE InvalidHandle()
{
    return INVALID_HANDLE_VALUE;
}
inline constexpr HKEY NullKey()
{
    return nullptr;
}

inline constexpr HMODULE NullModule()
{
    return nullptr;
}
// A registered wait is unregistered and waited for: no callback of it runs after.
inline void UnregisterWaitAndWait(HANDLE wait)
{
    UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
}

inline constexpr wchar_t* NullText()
{
    return nullptr;
}
inline void FreeHeapText(wchar_t* text)
{
    FreeHeap(text);
}

template <class T> constexpr T* NullObject()
{
    return nullptr;
}
template <class T> void DeleteOwned(T* object)
{
    delete object;
}

using CScopedHandle = CScopedHandleOf<HANDLE, NullHandle, CloseHandle>;
// An open file, which the system marks as none with INVALID_HANDLE_VALUE.
using CScopedFile = CScopedHandleOf<HANDLE, InvalidHandle, CloseHandle>;
using CScopedFind = CScopedHandleOf<HANDLE, InvalidHandle, FindClose>;
using CScopedKey = CScopedHandleOf<HKEY, NullKey, RegCloseKey>;
using CScopedLibrary = CScopedHandleOf<HMODULE, NullModule, FreeLibrary>;
using CScopedWait = CScopedHandleOf<HANDLE, NullHandle, UnregisterWaitAndWait>;
// A text on the process heap.
using CScopedHeapText = CScopedHandleOf<wchar_t*, NullText, FreeHeapText>;
// An object made with new, such as one a factory hands out through an out-parameter.
template <class T> using CScopedObject = CScopedHandleOf<T*, NullObject<T>, DeleteOwned<T>>;

// One counted reference to an object with AddRef and Release.
template <class T> class CCountedRef
{
public:
    CCountedRef() = default;
    // Takes over a reference the caller already holds.
    static CCountedRef Adopt(T* object)
    {
        CCountedRef ref;
        ref.m_object = object;
        return ref;
    }
    // Adds a reference of its own.
    explicit CCountedRef(T* object) : m_object(object)
    {
        if (m_object)
            m_object->AddRef();
    }
    CCountedRef(const CCountedRef& other) : CCountedRef(other.m_object) {}
    CCountedRef(CCountedRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    CCountedRef& operator=(CCountedRef other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~CCountedRef() { Reset(); }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // Releases the current reference and lends the field to a call that fills
    // it with a reference of its own.
    T** Receive()
    {
        Reset();
        return &m_object;
    }
    T* Detach() { return std::exchange(m_object, nullptr); }
    void Reset()
    {
        if (T* old = std::exchange(m_object, nullptr))
            old->Release();
    }

private:
    T* m_object = nullptr;
};

// Holds a slim reader/writer lock for one scope: `Acquire` takes it, `Release`
// lets it go. A condition variable may wait on the lock meanwhile.
template <auto Acquire, auto Release> class CScopedSrwLockOf
{
public:
    explicit CScopedSrwLockOf(SRWLOCK& lock) : m_lock(lock) { Acquire(&m_lock); }
    ~CScopedSrwLockOf() { Release(&m_lock); }
    CScopedSrwLockOf(const CScopedSrwLockOf&) = delete;
    CScopedSrwLockOf& operator=(const CScopedSrwLockOf&) = delete;

private:
    SRWLOCK& m_lock;
};

using CScopedExclusiveLock = CScopedSrwLockOf<AcquireSRWLockExclusive, ReleaseSRWLockExclusive>;
using CScopedSharedLock = CScopedSrwLockOf<AcquireSRWLockShared, ReleaseSRWLockShared>;
} // namespace Common
