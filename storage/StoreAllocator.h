#pragma once

#include "storage/StorageInterfaces.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace StorageSystem
{
// The properties of the storage system that holds the item, and with them
// its allocator; null for an item outside any storage system.
inline IStorageProperties* GetStoreProperties(IStorageItem* item)
{
    IStorageSystem* system = item ? item->GetStorageSystem() : nullptr;
    return system ? system->GetProperties() : nullptr;
}
inline IStorageAllocator* GetStoreAllocator(IStorageItem* item)
{
    IStorageProperties* properties = GetStoreProperties(item);
    return properties ? properties->GetAllocator() : nullptr;
}

// One block of Ts (of bytes, for void) from a storage allocator, given back to
// it when the owner goes.
template <class T> class CAutoReleaseT
{
public:
    explicit CAutoReleaseT(IStorageAllocator* allocator) : m_allocator(allocator) {}
    ~CAutoReleaseT() { Reset(); }
    CAutoReleaseT(const CAutoReleaseT&) = delete;
    CAutoReleaseT& operator=(const CAutoReleaseT&) = delete;
    // Hands the block on with its allocator; the source holds none after.
    CAutoReleaseT(CAutoReleaseT&& other) noexcept : m_allocator(other.m_allocator), m_block(other.Detach()) {}
    CAutoReleaseT& operator=(CAutoReleaseT&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            m_allocator = other.m_allocator;
            m_block = other.Detach();
        }
        return *this;
    }

    // Gives the current block back and takes one of `count` Ts; false when
    // none is to be had.
    bool Alloc(size_t count)
    {
        Reset();
        if (m_allocator)
            m_block = static_cast<T*>(m_allocator->Alloc(count * kUnit));
        return m_block != nullptr;
    }

    T* Get() const { return m_block; }
    IStorageAllocator* Allocator() const { return m_allocator; }

    // Gives the current block back and lends the field to a call that fills
    // it from the same allocator.
    T** Receive()
    {
        Reset();
        return &m_block;
    }

    // Gives the block up without freeing it.
    T* Detach() { return std::exchange(m_block, nullptr); }

    void Reset()
    {
        if (T* old = std::exchange(m_block, nullptr))
            m_allocator->Free(old);
    }

private:
    static constexpr size_t kUnit = sizeof(std::conditional_t<std::is_void_v<T>, unsigned char, T>);

    IStorageAllocator* m_allocator;
    T* m_block = nullptr;
};

// Whether a block of `capacity` bytes is kept for `n` bytes: it holds them,
// and no more than half of it goes unused.
inline bool KeepsBlock(size_t capacity, size_t n)
{
    return capacity >= n && n >= capacity / 2;
}
} // namespace StorageSystem
