#pragma once

// Typed value items: leaves of the tree, each bound to one storage value and
// keeping a copy of it. Every operation holds the tree's lock, since the
// update pass refreshes the same copy on a pool thread. Reads go into a
// temporary and reach the copy only when they succeed.

#include "common/StringUtils.h"
#include "datasystem/StoreItem.h"
#include "storage/ProductStorage.h"
#include "storage/StoreAllocator.h"

#include <windows.h>

#include <cstring>
#include <type_traits>
#include <utility>

namespace DataSystem
{
template <class T> class CStorageSystemValueDelegate : public CItemDelegate
{
public:
    using Traits = ValueTypeTraits<T>;
    using Element = typename Traits::Element;
    static constexpr bool kVariable = Traits::kVariable;
    static constexpr bool kText = std::is_same_v<T, unsigned short*>;

    CStorageSystemValueDelegate(IItem* owner, ValueDescriptorFor<T>* descriptor, IStore* parent)
        : CItemDelegate(owner, descriptor, parent), m_storage(owner)
    {
        IDataSystem* dataSystem = parent ? parent->GetDataSystem() : nullptr;
        m_dataFlags = dataSystem ? dataSystem->GetFlags() : 0;
    }
    ~CStorageSystemValueDelegate() override { ResetHeld(); }

    // kStorageNew or kStorageExists.
    void SetStorageMode(uint32_t mode) override { m_storage.SetStorageMode(mode); }
    void SetCachingMode(uint32_t mode) { m_mode.store(mode); }

    Common::ErrorCode Initialize() override
    {
        Common::ErrorCode result = m_storage.Bind();
        if (result != Common::kErrorNone)
            return result;
        result = CItemDelegate::Initialize();
        if (result != Common::kErrorNone)
        {
            m_storage.Unbind();
            return result;
        }
        const IStorageSystemValue::RawDefault initial = RawDefault();
        // The load below is the read right after the open; a value of an
        // entry being added is known to be missing.
        const uint32_t flags = m_storage.ExtraOpenFlags() | StorageSystem::OpenFlags::Inherit |
                               StorageSystem::OpenFlags::ReadAtOnce |
                               (m_storage.TakeStorageNew() ? StorageSystem::OpenFlags::KnownMissing : 0u);
        result = m_storage.StorageStore()->OpenValue(m_storage.Path(), m_held.Receive(), flags, ValueType(),
                                                     initial.data, initial.size);
        if (result != Common::kErrorNone)
        {
            m_held.Reset();
            CItemDelegate::Uninitialize();
            m_storage.Unbind();
            return result;
        }
        m_storage.ForgetPath();
        if constexpr (kVariable)
            m_state.block = StorageSystem::CAutoReleaseT<void>(StorageSystem::GetStoreAllocator(m_held.Get()));
        // A value another writer is replacing may fail a read or two.
        for (int attempt = 0; attempt < 11; ++attempt)
        {
            if (Load() == Common::kErrorNone)
                break;
            if (attempt < 10)
                Sleep(1);
        }
        return Common::kErrorNone;
    }

    void Uninitialize() override
    {
        ResetHeld();
        CItemDelegate::Uninitialize();
        m_storage.Unbind();
    }

    // Looks the default up by the item's index, so array elements under one descriptor can differ.
    // Without data the size is forced to 0, whatever the descriptor put there.
    IStorageSystemValue::RawDefault RawDefault()
    {
        size_t size = 0;
        const void* data = static_cast<IValueDescriptor*>(m_descriptor)->GetDefault(GetIndex(), &size);
        return {data, data ? size : 0};
    }

    CStorageSystemItemDelegate& Storage() { return m_storage; }
    const Common::ITypeInfo* ValueType() const { return static_cast<IValueDescriptor*>(m_descriptor)->GetType(); }
    uint32_t DataFlags() const { return m_dataFlags; }

    // Fixed-size types.
    const Element* GetCached()
    {
        CTreeLockScope scope(Lock());
        const uint32_t mode = m_mode.load();
        if ((mode & kModeReadAlways) || ((mode & kModeLoadOnce) && !m_state.loaded))
            if (ReadFixed(&m_state.cache) == Common::kErrorNone)
                m_state.loaded = true;
        return &m_state.cache;
    }
    Common::ErrorCode WriteFixed(const Element& value)
    {
        CTreeLockScope scope(Lock());
        if (!m_held)
            return NotInitialised();
        const Common::ErrorCode result = m_held->Write(&value, sizeof(Element));
        if (result != Common::kErrorNone)
            return result;
        if (m_mode.load() & kModeCacheWrites)
            m_state.cache = value;
        return Common::kErrorNone;
    }

    // Wide string and blob: the cached bytes and their count.
    const void* GetBuffer(size_t* length)
    {
        CTreeLockScope scope(Lock());
        const uint32_t mode = m_mode.load();
        // A failed read is not reported: the cache is answered.
        if (m_held && ((mode & kModeReadAlways) || (!m_state.block.Get() && (mode & kModeLoadOnce))))
            static_cast<void>(ReplaceFromStorage(nullptr));
        if (length)
            *length = m_state.length;
        return m_state.block.Get();
    }
    Common::ErrorCode WriteBuffer(const void* data, size_t size)
    {
        CTreeLockScope scope(Lock());
        if (!m_held)
            return NotInitialised();
        Common::ErrorCode result = m_held->Write(data, static_cast<unsigned int>(size));
        if (result != Common::kErrorNone)
            return result;
        if (m_mode.load() == kModeNone)
            return Common::kErrorNone;
        if (!m_state.block.Allocator())
            m_state.block = StorageSystem::CAutoReleaseT<void>(StorageSystem::GetStoreAllocator(m_held.Get()));
        // Nothing written still caches an empty text.
        const size_t bytes = data && size ? size : 16;
        const size_t held = m_state.block.Get() ? m_state.capacity : 0;
        if (!StorageSystem::KeepsBlock(held, bytes))
        {
            StorageSystem::CAutoReleaseT<void> fresh(m_state.block.Allocator());
            if (fresh.Alloc(bytes))
            {
                m_state.block = std::move(fresh);
                m_state.capacity = bytes;
            }
            else if (held < bytes)
            {
                return Common::LogError("DataSystem::CStorageSystemValueDelegate::SetValue", Common::kErrorOutOfMemory,
                                        nullptr);
            }
        }
        if (data && size)
            memcpy(m_state.block.Get(), data, bytes);
        else
            memset(m_state.block.Get(), 0, bytes);
        m_state.length = size;
        return Common::kErrorNone;
    }

    Common::ErrorCode Refresh(bool* changed)
    {
        CTreeLockScope scope(Lock());
        if (!m_held)
            return NotInitialised();
        if constexpr (kVariable)
        {
            return ReplaceFromStorage(changed);
        }
        else
        {
            Element fresh{};
            const Common::ErrorCode result = ReadFixed(&fresh);
            if (result != Common::kErrorNone)
                return result;
            *changed = Differs(fresh, m_state.cache);
            m_state.cache = fresh;
            return Common::kErrorNone;
        }
    }

private:
    // Floats compare by value: a NaN differs even from itself, so a stored NaN counts as changed
    // at each refresh, while 0.0 and -0.0 count as equal.
    static bool Differs(const Element& fresh, const Element& old)
    {
        if constexpr (std::is_same_v<Element, Common::GUID>)
            return memcmp(&fresh, &old, sizeof(Element)) != 0;
        else if constexpr (std::is_floating_point_v<Element>)
            return !(fresh == old);
        else
            return fresh != old;
    }

    Common::ErrorCode NotInitialised()
    {
        return Common::LogError("DataSystem::CStorageSystemValueDelegate", Common::kErrorInvalidOperation,
                                L"Value '%s' is not bound to storage", Common::OrNull(Path()));
    }

    Common::ErrorCode ReadFixed(Element* target)
    {
        if (!m_held)
            return Common::kErrorInvalidOperation;
        Element fresh{};
        const Common::ErrorCode result = m_held->Read(&fresh, sizeof(Element));
        if (result == Common::kErrorNone)
            *target = fresh;
        return result;
    }

    Common::ErrorCode Load()
    {
        if constexpr (kVariable)
            return ReplaceFromStorage(nullptr);
        else
            return ReadFixed(&m_state.cache);
    }

    // Reads into a fresh buffer; on success it becomes the cache unless it
    // holds the same bytes (then *changed is false).
    Common::ErrorCode ReplaceFromStorage(bool* changed)
    {
        StorageSystem::CAutoReleaseT<void> fresh(m_state.block.Allocator());
        size_t capacity = 0;
        size_t length = 0;
        Common::ErrorCode result = m_held->ReadRealloc(fresh.Receive(), &capacity, &length);
        if (result == Common::kErrorNone && kText)
            result = EnsureTerminated(fresh, &capacity, length);
        if (result != Common::kErrorNone)
            return result;
        const void* cached = m_state.block.Get();
        if (changed && cached && length == m_state.length && memcmp(fresh.Get(), cached, length) == 0)
        {
            *changed = false;
            return Common::kErrorNone;
        }
        if (changed)
            *changed = true;
        // A read block is a power of two of at least 64 bytes: the copy kept
        // for long takes what it holds, when that spares memory.
        if (length + kSpareWorthKeeping < capacity)
        {
            StorageSystem::CAutoReleaseT<void> exact(fresh.Allocator());
            if (exact.Alloc(std::max<size_t>(length, 1)))
            {
                memcpy(exact.Get(), fresh.Get(), length);
                fresh = std::move(exact);
                capacity = std::max<size_t>(length, 1);
            }
        }
        m_state.block = std::move(fresh);
        m_state.capacity = capacity;
        m_state.length = length;
        return Common::kErrorNone;
    }

    static constexpr size_t kSpareWorthKeeping = 16;

    // A text handed out always ends within its buffer, also one of 0 bytes.
    [[nodiscard]] static Common::ErrorCode EnsureTerminated(StorageSystem::CAutoReleaseT<void>& buffer,
                                                            size_t* capacity, size_t length)
    {
        const size_t characters = length / sizeof(wchar_t);
        const auto* text = static_cast<const wchar_t*>(buffer.Get());
        if (text && characters > 0 && length % sizeof(wchar_t) == 0 && text[characters - 1] == L'\0')
            return Common::kErrorNone;
        const size_t bytes = std::max<size_t>(16, (characters + 1) * sizeof(wchar_t));
        StorageSystem::CAutoReleaseT<void> fresh(buffer.Allocator());
        if (!fresh.Alloc(bytes))
            return Common::LogError("DataSystem::CStorageSystemValueDelegate::Refresh", Common::kErrorOutOfMemory,
                                    nullptr);
        memset(fresh.Get(), 0, bytes);
        if (text)
            memcpy(fresh.Get(), text, characters * sizeof(wchar_t));
        buffer = std::move(fresh);
        *capacity = bytes;
        return Common::kErrorNone;
    }

    void ResetHeld()
    {
        if constexpr (kVariable)
        {
            m_state.block = StorageSystem::CAutoReleaseT<void>(nullptr);
            m_state.capacity = 0;
            m_state.length = 0;
        }
        m_held.Reset();
    }

    // The copy of a fixed-size value, and whether a read filled it.
    struct FixedCache
    {
        Element cache{};
        bool loaded = false;
    };
    // The bytes of a wide string or blob, from the storage allocator.
    struct BufferCache
    {
        StorageSystem::CAutoReleaseT<void> block{nullptr};
        size_t capacity = 0;
        size_t length = 0;
    };

    CStorageSystemItemDelegate m_storage;
    Common::CCountedRef<StorageSystem::Registry::IRegistryValue> m_held;
    uint32_t m_dataFlags = 0;
    std::atomic<uint32_t> m_mode{kModeLoadOnce | kModeCacheWrites};
    std::conditional_t<kVariable, BufferCache, FixedCache> m_state;
};

template <class Object> class CValueStoragePart final : public IStorageSystemValue
{
public:
    explicit CValueStoragePart(Object* object) : m_object(object) {}
    void* DeletingDestructor(unsigned int flags) override { return m_object->DeletingDestructor(flags); }
    const wchar_t* GetStorageSystemPath() override
    {
        CTreeLockScope scope(m_object->Delegate().Lock());
        return m_object->Delegate().Storage().PathOnDemand();
    }
    StorageSystem::IStore* GetStorageStore() override { return m_object->Delegate().Storage().StorageStore(); }
    IStore* GetOwnerStore() override { return m_object->Delegate().Storage().OwnerStore(); }
    RawDefault GetRawDefault() override { return m_object->Delegate().RawDefault(); }
    Common::ErrorCode Refresh(bool* changed) override { return m_object->Delegate().Refresh(changed); }
    void SetStorageMode(uint32_t mode) override { m_object->Delegate().SetCachingMode(mode); }

private:
    Object* m_object;
};

template <class T> class CTypedValueBase : public CItemBase<ITypedValue<T>, CStorageSystemValueDelegate<T>>
{
public:
    using Descriptor = ValueDescriptorFor<T>;

    CTypedValueBase(Descriptor* descriptor, IStore* parent)
        : CItemBase<ITypedValue<T>, CStorageSystemValueDelegate<T>>(descriptor, parent), m_storagePart(this)
    {
        this->RegisterInterfaceBase(IValue::kIid, static_cast<IValue*>(this));
        this->RegisterInterfaceBase(ITypedValue<T>::kIid, static_cast<ITypedValue<T>*>(this));
        this->RegisterInterfaceBase(IStorageSystemItem::kIid, static_cast<IStorageSystemItem*>(&m_storagePart));
        this->RegisterInterfaceBase(IStorageSystemValue::kIid, static_cast<IStorageSystemValue*>(&m_storagePart));
        this->m_delegate.RegisterWithParent();
    }
    ~CTypedValueBase() override { this->m_delegate.UnregisterFromParent(); }

    const Common::ITypeInfo* GetValueType() override { return this->m_delegate.ValueType(); }
    const Common::GUID* GetValueTypeGuid() override { return &ITypedValue<T>::kIid; }

protected:
    // The default for this item's own index, used at once.
    const void* DefaultBytes(size_t* size) { return TypedDescriptor()->GetDefault(this->m_delegate.GetIndex(), size); }
    Descriptor* TypedDescriptor() { return static_cast<Descriptor*>(this->m_delegate.Descriptor()); }

    CValueStoragePart<CTypedValueBase> m_storagePart;
};

// Fixed-size values: the default of their own index, and the reset to it
// through the final class's write.
template <class T> class CFixedValueBase : public CTypedValueBase<T>
{
public:
    using Element = typename ValueTypeTraits<T>::Element;
    using CTypedValueBase<T>::CTypedValueBase;

    const Element* GetDefault() override
    {
        size_t size = 0;
        return static_cast<const Element*>(this->DefaultBytes(&size));
    }
    // The write takes the same lock again, so the lock must allow re-entry by its own thread. As
    // SetValue is virtual, CRangedValueItem's write mode applies here too: with 0x60 a reset
    // succeeds and stores nothing.
    Common::ErrorCode ResetToDefault(uint32_t) override
    {
        CTreeLockScope scope(this->m_delegate.Lock());
        const Element value = *GetDefault();
        return this->SetValue(value);
    }
};

// Fixed-size values without a range: Common::GUID.
template <class T> class CValueItem : public CFixedValueBase<T>
{
public:
    using Element = typename ValueTypeTraits<T>::Element;
    using CFixedValueBase<T>::CFixedValueBase;

    const Element* GetValue() override { return this->m_delegate.GetCached(); }
    Common::ErrorCode SetValue(const Element& value) override { return this->m_delegate.WriteFixed(value); }
};

template <> class CValueItem<unsigned short*> : public CTypedValueBase<unsigned short*>
{
public:
    using CTypedValueBase::CTypedValueBase;

    const wchar_t* GetValue() override { return static_cast<const wchar_t*>(m_delegate.GetBuffer(nullptr)); }
    Common::ErrorCode SetValue(const wchar_t* text) override
    {
        // The byte count includes the terminator: "abc" gives 2 * (3 + 1) = 8. A null text is
        // written as 0 bytes and, when cached, reads back as an empty text.
        return m_delegate.WriteBuffer(text, text ? 2 * (wcslen(text) + 1) : 0);
    }
    const wchar_t* GetDefault() override
    {
        size_t size = 0;
        return static_cast<const wchar_t*>(DefaultBytes(&size));
    }
    Common::ErrorCode ResetToDefault(uint32_t) override
    {
        CTreeLockScope scope(m_delegate.Lock());
        return SetValue(GetDefault());
    }
};

template <> class CValueItem<void*> : public CTypedValueBase<void*>
{
public:
    using CTypedValueBase::CTypedValueBase;

    const void* GetValue(size_t* size) override { return m_delegate.GetBuffer(size); }
    Common::ErrorCode SetValue(const void* data, size_t size) override
    {
        // Null with a size is refused before storage or the copy is touched; null with size 0 goes
        // through as an empty blob.
        if (!data && size)
            return Common::LogError("DataSystem::CValueItem<void *>::SetValue", Common::kErrorInvalidParameter,
                                    nullptr);
        return m_delegate.WriteBuffer(data, size);
    }
    const void* GetDefault(size_t* size) override { return DefaultBytes(size); }
    Common::ErrorCode ResetToDefault(uint32_t) override
    {
        CTreeLockScope scope(m_delegate.Lock());
        size_t size = 0;
        const void* data = GetDefault(&size);
        return SetValue(data, data ? size : 0);
    }
};

// Numeric and bool values: reads clamp into the range, writes follow the
// data system's write mode.
template <class T> class CRangedValueItem : public CFixedValueBase<T>
{
public:
    using Element = typename ValueTypeTraits<T>::Element;
    using CFixedValueBase<T>::CFixedValueBase;

    const Element* GetMin() override { return this->TypedDescriptor()->Min(); }
    const Element* GetMax() override { return this->TypedDescriptor()->Max(); }

    const Element* GetValue() override
    {
        const Element* cached = this->m_delegate.GetCached();
        if (this->m_delegate.DataFlags() & kDataSystemNoClamp)
            return cached;
        return Clamp(cached);
    }
    Common::ErrorCode SetValue(const Element& value) override
    {
        const Element* written = &value;
        switch (this->m_delegate.DataFlags() & kDataSystemWriteModeMask)
        {
        case kDataSystemWriteDrop: return Common::kErrorNone;
        case kDataSystemWriteClamp: written = Clamp(&value); break;
        case kDataSystemWriteUnchecked: break;
        case kDataSystemWriteRefuse:
        default:
            // A NaN fails both tests.
            if (!(value >= *GetMin()) || !(value <= *GetMax()))
                return Common::kErrorOutOfBounds;
            break;
        }
        return this->m_delegate.WriteFixed(*written);
    }

private:
    // An empty range reads as its minimum, and so does a NaN.
    const Element* Clamp(const Element* value)
    {
        // The lower bound has the last word. For the range 5 to 3 and the value 4, this step takes
        // 3 and the next replaces it with 5. A NaN passes through here, then fails the test below
        // and becomes the minimum.
        const Element* taken = *value > *GetMax() ? GetMax() : value;
        if (!(*taken > *GetMin()))
            taken = GetMin();
        return taken;
    }
};

// The final value class of each type.
template <class T> using ValueItem =
    std::conditional_t<ValueTypeTraits<T>::kRanged, CRangedValueItem<T>, CValueItem<T>>;
} // namespace DataSystem
